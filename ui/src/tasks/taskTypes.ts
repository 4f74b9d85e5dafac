// The task types a template can have: value, display name and description. Lists offer them by
// display name and leave out the OCT scan segmentation type.

export interface TaskType {
  key: string;
  value: string;
  displayName: string;
  description: string;
}

export const TASK_TYPES: readonly TaskType[] = [
  { key: 'ImageClassification', value: 'image-classification', displayName: 'Image classification', description: 'Identify and label the main subject in images, useful for sorting images into various predefined categories.' },
  { key: 'ImageSegmentation', value: 'image-segmentation', displayName: 'Image segmentation', description: 'Divide images into distinct parts, isolating specific areas or objects for detailed analysis and understanding.' },
  { key: 'TextClassification', value: 'text-classification', displayName: 'Text classification', description: 'Automatically sort and categorise text into predefined groups, ideal for organising content and analysing sentiment or topics.' },
  { key: 'TextGeneration', value: 'text-generation', displayName: 'Text generation', description: 'Create contextually relevant, coherent text based on input prompts, suitable for writing assistance and content creation.' },
  { key: 'ObjectDetection', value: 'object-detection', displayName: 'Object detection', description: 'Locate and identify multiple objects within images, useful for visual analysis, tracking, and recognition tasks.' },
  { key: 'TabularClassification', value: 'tabular-classification', displayName: 'Tabular classification', description: 'Classify and sort data within tables into predefined categories, aiding in decision-making and pattern recognition.' },
  { key: 'TabularRegression', value: 'tabular-regression', displayName: 'Tabular regression', description: 'Predict and estimate continuous values from tabular data, great for trend forecasting and numerical analysis.' },
  { key: 'TabularAnalytics', value: 'tabular-analytics', displayName: 'Tabular analytics', description: 'Analyse and extract insights from tabular data.' },
  { key: 'DataTransfer', value: 'data-transfer', displayName: 'Data transfer', description: 'Transfer data between systems or applications.' },
  { key: 'TokenClassification', value: 'token-classification', displayName: 'Token classification', description: 'Classify individual tokens or words in text, useful for named entity recognition, part-of-speech tagging, and other token-level labeling tasks.' },
  { key: 'ImageTextToText', value: 'image-text-to-text', displayName: 'Image text to text', description: 'Vision-language models that take both an image and a text prompt as input and generate text output, great for visual question answering, conversational interactions, and multimodal text generation tasks.' },
  { key: 'RecommenderSystem', value: 'recommender-system', displayName: 'Recommender system', description: 'Generate tailored recommendations by identifying relevant matches from available options based on input data characteristics, useful for content-based filtering, resource matching, and other recommendation tasks.' },
  { key: 'EHRSearch', value: 'ehr-search', displayName: 'EHR search', description: 'Search for EHR records based on patient identifiers or clinical criteria, useful for healthcare information retrieval and trial pre-screening.' },
  { key: 'OCTScanSegmentation', value: 'oct-scan-segmentation', displayName: 'OCT scan segmentation', description: '' },
];

export const isTaskTypeValue = (value: unknown): boolean => TASK_TYPES.some((type) => type.value === value);

/** The types a list offers: by display name, without OCT scan segmentation. */
export const offeredTaskTypes = (): TaskType[] =>
  TASK_TYPES.filter((type) => type.value !== 'oct-scan-segmentation').sort((a, b) => a.displayName.localeCompare(b.displayName));

export const taskTypeName = (value: unknown): string | undefined => TASK_TYPES.find((type) => type.value === value)?.displayName;
