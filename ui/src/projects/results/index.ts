// A run's results and the project's aggregate report, for the project page's tabs.
export { ResultsBlock, type ResultsBlockProps } from './ResultsBlock';
export { AggregateResultsTracker } from './AggregateResultsTracker';
export { useGenerateReport, makeGenerateReport, type GenerateReport, type ReportAnswer } from './generateReport';
export { isAggregateReportProtocol, isAggregatedProtocol, type ResultsRun } from './results';
