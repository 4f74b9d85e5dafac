// One input of a data source form, and the inputs several types share: the file filters (dates,
// sizes, date of birth, B-scans, required fields), the per-run task filters, and the two switches.
import { format, isValid } from 'date-fns';
import { isValidDate, readDateValue, dateValueToDate, type DateValue } from './dates';

export type FieldComponent = 'text' | 'password' | 'select' | 'describedSelect' | 'path' | 'date' | 'switch';

export interface SelectOption {
  value: string;
  label: string;
  /** Shown as the option's tooltip by the described select. */
  description?: string;
}

export interface ComponentProps {
  placeholder?: string;
  options?: SelectOption[];
  /** A short label inside the input ("Min", "From", ...). */
  inlineLabel?: string;
  dateFormat?: string;
  openTo?: 'year';
  /** The day the picker focuses first. */
  referenceDate?: DateValue;
  disableFuture?: boolean;
  tooltip?: string;
  /** A switch's heading and the line under its label. */
  heading?: string;
  subLabel?: string;
  /** Summary heading of a switch that is on. */
  summary?: string;
  /** Spell checking, auto-correction, capitalisation and completion off. */
  plainInput?: boolean;
  testId?: string;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** The typed form of a path picker (paths on another host). */
export interface HostPathProps {
  label: string;
  placeholder: string;
  tooltip?: string;
  testId?: string;
}

export type RangeEnd = 'min' | 'max';

export interface RangeProps {
  label: string;
  start: string;
  end: string;
  /** A value as a chip shows it. */
  format(value: unknown): string;
  /** A value as the range compares it: a number or a time; nothing when unset or unreadable. */
  parse(value: unknown): number | undefined;
  /** The message of the start end ("min") or of the end end ("max"). */
  message(end: RangeEnd): string;
}

export interface FieldDefinition {
  id: string;
  label?: string;
  description?: string;
  component: FieldComponent;
  componentProps?: ComponentProps;
  required?: boolean;
  minLength?: number;
  tabId?: string;
  isHidden?: boolean;
  isFilter?: boolean;
  filterType?: string;
  rowProps?: { rowWidth: number };
  previewProps?: { label: string };
  metaProps?: { label: string };
  /** Turns the form value into the stored value. */
  parseValue?: (value: unknown) => unknown;
  /** A message for a value that cannot be stored (it would otherwise be dropped without a word). */
  checkValue?: (value: unknown) => string | undefined;
  rangeProps?: RangeProps;
  fileSelectProps?: { directory: boolean; filters?: FileFilter[] };
  hostPathProps?: HostPathProps;
}

export const HOST_PATH_PLACEHOLDER = 'Host machine path';

// --- numbers --------------------------------------------------------------------------------

const DECIMAL = /^\s*\+?(\d+(\.\d*)?|\.\d+)\s*$/;

/**
 * A size or B-scan count as stored: the decimal number the text holds; nothing for an empty
 * text or 0. A text that is not wholly a number ("abc", "10MB") is not cut to what parses:
 * it is nothing here and a field error in the form.
 */
export function parseDecimal(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) && value !== 0 ? value : undefined;
  if (typeof value !== 'string' || !DECIMAL.test(value)) return undefined;
  const number = Number.parseFloat(value);
  return number ? number : undefined;
}

export const NOT_A_NUMBER = 'Must be a number';

function checkDecimal(value: unknown): string | undefined {
  if (value === undefined || value === null || value === '' || typeof value === 'number') return undefined;
  return typeof value === 'string' && DECIMAL.test(value) ? undefined : NOT_A_NUMBER;
}

// --- dates ----------------------------------------------------------------------------------

const dateTime = (value: unknown): number | undefined => {
  const day = readDateValue(value);
  return day ? dateValueToDate(day).getTime() : undefined;
};

const formatDate = (pattern: string) => (value: unknown) => {
  const day = readDateValue(value);
  const date = day ? dateValueToDate(day) : value instanceof Date ? value : undefined;
  return date && isValid(date) && isValidDate(date) ? format(date, pattern) : 'Invalid date';
};

// --- ranges ---------------------------------------------------------------------------------

function numberRange(label: string, start: string, end: string, noun: string, unit?: string): RangeProps {
  return {
    label,
    start,
    end,
    format: (value) => `${String(value)}${unit ?? ''}`,
    parse: parseDecimal,
    message: (which) => (which === 'min' ? `Must be less than or equal to "Max" ${noun}` : `Must be more than or equal to "Min" ${noun}`),
  };
}

function dateRange(label: string, start: string, end: string, chipFormat: string): RangeProps {
  return {
    label,
    start,
    end,
    format: formatDate(chipFormat),
    parse: dateTime,
    message: (which) => (which === 'min' ? 'Must be on or before "To" date' : 'Must be on or after "From" date'),
  };
}

const HALF = { rowWidth: 5 };

function datePair(
  [startId, endId]: [string, string],
  label: string,
  [startChip, endChip]: [string, string],
  range: RangeProps,
  extra: ComponentProps = {},
  [startFocus, endFocus]: [DateValue?, DateValue?] = [],
): FieldDefinition[] {
  const one = (id: string, inlineLabel: string, chip: string, focus?: DateValue): FieldDefinition => ({
    id,
    label,
    component: 'date',
    componentProps: { inlineLabel, dateFormat: 'd MMM yyyy', ...extra, ...(focus ? { referenceDate: focus } : {}) },
    isFilter: true,
    rowProps: HALF,
    previewProps: { label: chip },
    rangeProps: range,
  });
  return [one(startId, 'From', startChip, startFocus), one(endId, 'To', endChip, endFocus)];
}

function numberPair([startId, endId]: [string, string], label: string, [startChip, endChip]: [string, string], range: RangeProps, filterTypes?: [string, string]): FieldDefinition[] {
  const one = (id: string, inlineLabel: string, chip: string, filterType?: string): FieldDefinition => ({
    id,
    label,
    component: 'text',
    componentProps: { inlineLabel },
    isFilter: true,
    rowProps: HALF,
    previewProps: { label: chip },
    parseValue: parseDecimal,
    checkValue: checkDecimal,
    rangeProps: range,
    ...(filterType ? { filterType } : {}),
  });
  return [one(startId, 'Min', startChip, filterTypes?.[0]), one(endId, 'Max', endChip, filterTypes?.[1])];
}

// --- the filters ----------------------------------------------------------------------------

export const DATE_CREATED = datePair(
  ['file-creation-min-date', 'file-creation-max-date'],
  'Date created',
  ['Date created from', 'Date created to'],
  dateRange('Date created', 'file-creation-min-date', 'file-creation-max-date', 'd MMM y'),
);

export const DATE_MODIFIED = datePair(
  ['file-modification-min-date', 'file-modification-max-date'],
  'Date modified',
  ['Date modified from', 'Date modified to'],
  dateRange('Date modified', 'file-modification-min-date', 'file-modification-max-date', 'd MMM y'),
);

export const FILE_SIZE = numberPair(
  ['min-file-size', 'max-file-size'],
  'File size (MB)',
  ['Min file size (MB)', 'Max file size (MB)'],
  numberRange('File size', 'min-file-size', 'max-file-size', 'file size', 'MB'),
);

export const DATE_OF_BIRTH = datePair(
  ['min-dob', 'max-dob'],
  'Patient date of birth',
  ['DOB From', 'DOB To'],
  dateRange('DOB', 'min-dob', 'max-dob', 'd MMM yyyy'),
  { disableFuture: true, openTo: 'year' },
  [
    { year: 1960, month: 1, day: 1 },
    { year: 2000, month: 1, day: 1 },
  ],
);

export const B_SCANS = numberPair(
  ['min-bscan', 'max-bscan'],
  'B-scans',
  ['Min B-scans', 'Max B-scans'],
  numberRange('B-scans', 'min-bscan', 'max-bscan', 'B-scans'),
  ['min-frames', 'max-frames'],
);

export const CHECK_REQUIRED_FIELDS: FieldDefinition = {
  id: 'check-required-fields',
  label: 'Filter files missing required fields for calculations',
  component: 'switch',
  componentProps: {
    subLabel: 'Excludes files missing Slice Thickness, Pixel Spacing Row, or Pixel Spacing Column',
    heading: 'Required fields',
    summary: 'Required fields only',
  },
  isFilter: true,
  previewProps: { label: 'Filter files missing required fields' },
};

export const MODALITY_SELECT: FieldDefinition = {
  id: 'modality-select',
  label: 'Imaging modality',
  component: 'describedSelect',
  rowProps: { rowWidth: 8 },
  componentProps: {
    placeholder: 'Select modality',
    options: [
      { value: 'Any', label: 'Any', description: 'All DICOM images' },
      { value: 'OCT', label: 'OCT', description: 'Includes only Optical Coherence Tomography (OCT) images' },
      { value: 'SLO', label: 'SLO', description: 'Includes only Scanning Laser Ophthalmoscopy (SLO) images' },
      {
        value: 'OCT and SLO',
        label: 'OCT and SLO',
        description: 'Includes only Optical Coherence Tomography (OCT) images and any corresponding SLO images for detailed PDF reports',
      },
    ],
  },
};

/** Filters a task run offers on top of the others; the wizard does not show them. */
export const TASK_RUN_FILTERS: FieldDefinition[] = [
  ...datePair(
    ['scan-acquisition-min-date', 'scan-acquisition-max-date'],
    'Scan acquisition date',
    ['Scan acquisition from', 'Scan acquisition to'],
    dateRange('Scan acquisition date', 'scan-acquisition-min-date', 'scan-acquisition-max-date', 'd MMM y'),
  ),
  {
    id: 'modality',
    label: 'Modality',
    component: 'select',
    componentProps: {
      options: [
        { value: 'OCT', label: 'OCT' },
        { value: 'SLO', label: 'SLO' },
      ],
    },
    isFilter: true,
    previewProps: { label: 'Modality' },
  },
  {
    id: 'series-description',
    label: 'Series Description',
    component: 'text',
    componentProps: { placeholder: 'e.g. Macula Scan' },
    isFilter: true,
    previewProps: { label: 'Series Description' },
  },
];

// --- the switches ---------------------------------------------------------------------------

export const ENABLE_EHR_INTEGRATION: FieldDefinition = {
  id: 'enable-ehr-integration',
  label: 'Enable EHR Integration',
  component: 'switch',
  componentProps: {
    subLabel: 'Allow this dataset to also connect to an Electronic Health Record (EHR) system',
    heading: 'EHR Integration',
    summary: 'EHR Integration enabled',
  },
};

export const INFER_CLASS_LABELS: FieldDefinition = {
  id: 'infer-class-labels',
  label: 'Use folder structure to infer class labels and data splits',
  component: 'switch',
  componentProps: {
    subLabel: "Optional for training. Enabling this will not limit the dataset's use for other purposes",
    heading: 'Training and evaluation',
    tooltip: 'Organising your folders',
  },
};

/** The folder-structure tooltip's texts, in their order. */
export const FOLDER_STRUCTURE_HELP = {
  title: 'Organising your folders',
  intro:
    'To set classification labels and optionally determine training, test, or validation splits, organise your files into folders according to the following folder structure:',
  pattern: { before: 'Folder/', label: '{label}', middle: '/', split: '{train/test/validation}', after: '/.../img.dcm' },
  depth: 'You do not need to organise your subfolders beyond the first level.',
  example: 'Example:',
  link: 'Read our documentation',
};
