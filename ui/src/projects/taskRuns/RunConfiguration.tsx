// The "Task configuration" section's body: a timeline of steps (on which datasets the selected
// item runs, with which values and filters, and for the draft and schedules when) beside the
// task's summary.
import type { ReactNode } from 'react';
import { Box, Skeleton, Typography } from '@mui/material';
import Storage from '@mui/icons-material/Storage';
import Tune from '@mui/icons-material/Tune';
import Schedule from '@mui/icons-material/Schedule';
import type { TemplateDefinitions } from '../../tasks/templateVariables';
import type { DatasetFilter } from '../../tasks/taskDefinition';
import { TaskSummary, type TaskSummaryProps } from '../shared/TaskSummary';
import type { RunItem } from './runs';
import { ParametersStep } from './config/ParametersStep';
import { DatasetStep } from './config/DatasetStep';
import type { CardDataset, ShownDataset } from './config/datasetChoice';
import { templateEntries } from './config/values';

export { datasetIdentifierOf, type ShownDataset } from './config/datasetChoice';

export interface RunConfigurationProps {
  projectId: string;
  item: RunItem;
  /** The draft, or a schedule being edited. */
  editable: boolean;
  archived: boolean;
  /** The tab is loading and nothing is selected yet. */
  loading: boolean;
  linkedDatasets: CardDataset[];
  linkedDatasetsLoading?: boolean;
  shownDatasets: ShownDataset[];
  /** While the finished run's datasets are read. */
  runPodsLoading?: boolean;
  selectedDatasetIdentifiers: string[];
  onSelectedDatasetsChange(identifiers: string[]): void;
  /** Several datasets per run (the task allows it). */
  multipleDatasets?: boolean;
  requiresEhr?: boolean;
  onUnlinkDataset?(dataset: CardDataset): void;
  onLinkDataset?(): void;
  template?: TemplateDefinitions;
  templateVariables: Record<string, unknown>;
  onTemplateVariablesChange(change: Record<string, unknown>): void;
  datasetFilters: DatasetFilter[];
  onDatasetFiltersChange(filters: DatasetFilter[]): void;
  /** The "Schedule task" step: the schedule form, or the scheduled run's note. */
  scheduleStep?: ReactNode;
  /** The task's summary, shown narrow and dark beside the steps. */
  summary?: Omit<TaskSummaryProps, 'variant' | 'narrow' | 'showCompatibleDatasources'>;
}

const STEP_ICON_SIZE = 32;

function Step({ icon, title, titleId, last, children }: { icon: ReactNode; title: string; titleId: string; last: boolean; children: ReactNode }) {
  return (
    <Box component="li" sx={{ display: 'flex', gap: 2 }} aria-labelledby={titleId} data-testid="run-config-step">
      <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', flexShrink: 0 }} aria-hidden>
        <Box sx={{ width: STEP_ICON_SIZE, height: STEP_ICON_SIZE, borderRadius: '50%', display: 'flex', alignItems: 'center', justifyContent: 'center', bgcolor: 'grey.100', color: 'text.secondary', border: 1, borderColor: 'divider' }}>
          {icon}
        </Box>
        {!last && <Box sx={{ flex: 1, width: '1px', bgcolor: 'divider', my: 0.5 }} />}
      </Box>
      <Box sx={{ flex: 1, minWidth: 0, pb: last ? 0 : 3, pt: 0.5, display: 'flex', flexDirection: 'column', gap: 1 }}>
        <Typography id={titleId} component="h4" variant="subtitle1" sx={{ fontWeight: 600 }}>
          {title}
        </Typography>
        {children}
      </Box>
    </Box>
  );
}

export function RunConfiguration(props: RunConfigurationProps) {
  const { loading, item, template, scheduleStep, summary } = props;
  if (loading) return <Skeleton variant="rounded" height={160} data-testid="run-configuration-loading" />;
  // Any template variable (the filters too) makes the step.
  const hasParameters = templateEntries(template).length > 0 || Object.hasOwn(template ?? {}, 'task_filters');
  const steps: { key: string; icon: ReactNode; title: string; titleId: string; body: ReactNode }[] = [
    {
      key: 'dataset',
      icon: <Storage fontSize="small" />,
      title: 'Dataset',
      titleId: 'run-config-dataset',
      body: (
        <DatasetStep
          projectId={props.projectId}
          item={item}
          archived={props.archived}
          linked={props.linkedDatasets}
          linkedLoading={props.linkedDatasetsLoading ?? false}
          shown={props.shownDatasets}
          selection={props.selectedDatasetIdentifiers}
          onSelectionChange={props.onSelectedDatasetsChange}
          multipleAllowed={props.multipleDatasets ?? false}
          requiresEhr={props.requiresEhr ?? false}
          runPodsLoading={props.runPodsLoading ?? false}
          onUnlink={(dataset) => props.onUnlinkDataset?.(dataset)}
          onLinkDataset={() => props.onLinkDataset?.()}
        />
      ),
    },
  ];
  if (hasParameters) {
    steps.push({
      key: 'parameters',
      icon: <Tune fontSize="small" />,
      title: 'Parameters',
      titleId: 'run-config-parameters-title',
      body: (
        <ParametersStep
          projectId={props.projectId}
          item={item}
          editable={props.editable}
          template={template}
          values={props.templateVariables}
          onValuesChange={props.onTemplateVariablesChange}
          datasetFilters={props.datasetFilters}
          onDatasetFiltersChange={props.onDatasetFiltersChange}
          schemaDataset={props.shownDatasets[0]}
        />
      ),
    });
  }
  if (scheduleStep) steps.push({ key: 'schedule', icon: <Schedule fontSize="small" />, title: 'Schedule task', titleId: 'run-config-schedule', body: scheduleStep });

  return (
    <Box sx={{ display: 'flex', gap: 3, alignItems: 'flex-start', flexWrap: { xs: 'wrap', md: 'nowrap' } }} data-testid="run-configuration">
      <Box component="ol" aria-label="Task configuration steps" sx={{ listStyle: 'none', m: 0, p: 0, flex: 1, minWidth: 0 }}>
        {steps.map((step, index) => (
          <Step key={step.key} icon={step.icon} title={step.title} titleId={step.titleId} last={index === steps.length - 1}>
            {step.body}
          </Step>
        ))}
      </Box>
      {summary && (
        <Box component="aside" aria-label="Task summary" sx={{ width: { xs: '100%', md: '30%' }, flexShrink: 0 }}>
          <TaskSummary {...summary} variant="dark" narrow showCompatibleDatasources={false} />
        </Box>
      )}
    </Box>
  );
}
