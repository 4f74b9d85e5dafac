// A filled form (the dataset inputs) turned into the data source entry of the pod configuration,
// and the configuration and inputs that hold it.
import { findDatasourceType, type DatasourceKey } from './catalogue';
import { isValidDate, readDateValue } from './dates';
import { datasetIdentifier, identifierProblem } from './identifier';
import { rewriteInputPathsForContainer } from './containerPaths';
import type { DatasetUserInputs, DatasourceEntry, LocalPodData, PodConfig, PodUserInputs } from '../pods/types';

export const POD_CONFIG_VERSION = '2.4.1';

/** What the wizard produces: the inputs the pod file keeps for each dataset. */
export interface DatasetInputs {
  name: string;
  description: string;
  selectedProperties: Record<string, { value: unknown }>;
  selectedDataset: { id: string };
  enabled: boolean;
}

export interface EntryLogger {
  info(message: string): void;
  warn(message: string): void;
}

/** The local pod data as the builder reads it (a record not loaded yet has no names). */
export type PodDataInput = Pick<LocalPodData, 'podConfig' | 'podUserInputs'> & { podName?: string | null | undefined };

export const GENERATE_FAILED = 'Could not generate dataset config';

// --- templates ------------------------------------------------------------------------------

const SIZE_FILTERS = () => ({ min_file_size: null, max_file_size: null });
const LOCATION_COLUMNS = ['loc_start_x_image_0', 'loc_start_y_image_0', 'loc_end_x_image_0', 'loc_end_y_image_0', 'loc_start_x_image_48', 'loc_start_y_image_48'];

type Template = Omit<DatasourceEntry, 'name'>;

const TEMPLATES: Record<DatasourceKey, Template> = {
  csv: { datasource: 'CSVSource', data_config: { datasource_args: { path: '' } } },
  images: {
    datasource: 'ImageSource',
    data_config: {
      force_stypes: { image_prefix: ['Pixel Data'] },
      datasource_args: { path: '', images_only: true, infer_class_labels_from_filepaths: false },
      file_system_filters: SIZE_FILTERS(),
    },
  },
  heidelberg: {
    datasource: 'HeidelbergSource',
    data_config: {
      force_stypes: { continuous: LOCATION_COLUMNS, image_prefix: ['Pixel Data', 'SLO Image Data'] },
      datasource_args: { path: '', infer_class_labels_from_filepaths: false },
      file_system_filters: SIZE_FILTERS(),
    },
  },
  'heidelberg-e2e': {
    datasource: 'HeidelbergE2ESource',
    data_config: {
      force_stypes: { continuous: LOCATION_COLUMNS, image_prefix: ['Pixel Data', 'SLO Image Data'] },
      datasource_args: { path: '', ophthalmology_args: {}, infer_class_labels_from_filepaths: false },
      file_system_filters: SIZE_FILTERS(),
    },
  },
  dicom: {
    datasource: 'DICOMSource',
    data_config: {
      force_stypes: { image_prefix: ['Pixel Data'] },
      datasource_args: { path: '', images_only: true, infer_class_labels_from_filepaths: false },
      file_system_filters: SIZE_FILTERS(),
    },
  },
  'dicom-csv': {
    datasource: 'DICOMOphthalmologySource',
    data_config: {
      force_stypes: { image_prefix: ['Pixel Data', 'SLO Image Data'] },
      datasource_args: { path: '', ophthalmology_args: { modality: null, match_slo: false, drop_row_on_missing_slo: false }, images_only: true },
      file_system_filters: SIZE_FILTERS(),
    },
  },
  'sql-omop': { datasource: 'OMOPSource', data_config: { datasource_args: { connection_string: '', version: 'v5.4' } } },
  intermine: { datasource: 'InterMineSource', data_config: { datasource_args: { service_url: '', template_name: '' } } },
  topcon: {
    datasource: 'TopconSource',
    data_config: {
      force_stypes: { image_prefix: ['Pixel Data'] },
      datasource_args: { path: '', ophthalmology_args: {}, infer_class_labels_from_filepaths: false },
      file_system_filters: SIZE_FILTERS(),
    },
  },
  nifti: {
    datasource: 'NIFTISource',
    data_config: {
      force_stypes: { image_prefix: ['Pixel Data'] },
      datasource_args: { path: '', infer_class_labels_from_filepaths: false },
      file_system_filters: SIZE_FILTERS(),
    },
  },
  nullsource: { datasource: 'NullSource', data_config: { datasource_args: {} } },
};

const IMAGING: DatasourceKey[] = ['dicom', 'dicom-csv', 'heidelberg', 'heidelberg-e2e', 'images', 'topcon', 'nifti'];

const DEFAULT_INPUTS: Partial<Record<DatasourceKey, Record<string, unknown>>> = {
  ...Object.fromEntries(IMAGING.map((key) => [key, { 'infer-class-labels': false }])),
  'dicom-csv': { 'infer-class-labels': false, 'modality-select': undefined },
  'sql-omop': { 'sql-omop-connection-string': '' },
  intermine: { 'intermine-service-url': '', 'intermine-template-name': '' },
};

// --- mappings -------------------------------------------------------------------------------

interface BuildContext {
  key: string;
  blankSecrets: boolean;
  log: EntryLogger;
}

interface Computed {
  path: string;
  args: string[];
  calculate(values: unknown[], context: BuildContext): unknown;
}

type Mapping = string | Computed | (string | Computed)[];

const DS = 'data_config.datasource_args';
const FS = 'data_config.file_system_filters';
const OPH = `${DS}.ophthalmology_args`;

const dataSplit: Computed = {
  path: 'data_config.data_split',
  args: ['infer-class-labels'],
  calculate: ([on]) =>
    on === true
      ? { data_splitter: 'predefined', args: { infer_data_split_labels: true } }
      : { data_splitter: 'percentage', args: { test_percentage: 100, validation_percentage: 0, shuffle: false } },
};

const ophthalmologyArgs: Computed = {
  path: OPH,
  args: ['modality-select', 'ophthalmology-dicom-location-csv'],
  calculate: ([modality, csvPath], { log }) => {
    const drop = { drop_row_on_missing_slo: false };
    switch (modality) {
      case 'OCT':
        return { modality: 'OCT', match_slo: false, ...drop };
      case 'SLO':
        return { modality: 'SLO', match_slo: false, ...drop };
      case 'OCT and SLO':
        return { modality: 'OCT', match_slo: true, ...drop };
      case 'Any':
      case undefined:
      case null:
        return { modality: typeof csvPath === 'string' && csvPath !== '' ? 'OCT' : null, match_slo: false, ...drop };
      default:
        log.info(`Got unsupported value for modality: ${String(modality)}`);
        return { modality: null, match_slo: false, ...drop };
    }
  },
};

export const PASSWORD_PLACEHOLDER = '<PASSWORD>';

const connectionString: Computed = {
  path: `${DS}.connection_string`,
  args: ['sql-omop-dialect', 'sql-omop-db-host', 'sql-omop-db-port', 'sql-omop-db-username', 'sql-omop-db-password', 'sql-omop-db'],
  calculate: ([dialect, host, port, user, password, database], { blankSecrets }) => {
    const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));
    const secret = blankSecrets && !text(password).trim() ? PASSWORD_PLACEHOLDER : encodeURIComponent(text(password));
    return `${text(dialect)}://${encodeURIComponent(text(user))}:${secret}@${text(host)}:${text(port)}/${text(database)}`;
  },
};

const FILTER_MAPPINGS: Record<string, Mapping> = {
  'file-creation-min-date': `${FS}.file_creation_min_date`,
  'file-creation-max-date': `${FS}.file_creation_max_date`,
  'file-modification-min-date': `${FS}.file_modification_min_date`,
  'file-modification-max-date': `${FS}.file_modification_max_date`,
  'min-file-size': `${FS}.min_file_size`,
  'max-file-size': `${FS}.max_file_size`,
};

const INFER = { 'infer-class-labels': [`${DS}.infer_class_labels_from_filepaths`, dataSplit] };

const OPHTHALMOLOGY_FILTERS: Record<string, Mapping> = {
  'min-dob': `${OPH}.minimum_dob`,
  'max-dob': `${OPH}.maximum_dob`,
  'min-bscan': `${OPH}.minimum_num_bscans`,
  'max-bscan': `${OPH}.maximum_num_bscans`,
};
const REQUIRED_FIELDS = { 'check-required-fields': `${OPH}.check_required_fields` };

const MAPPINGS: Record<DatasourceKey, Record<string, Mapping>> = {
  csv: { 'csv-file-location': `${DS}.path` },
  images: { 'images-folder-location': `${DS}.path`, ...INFER, ...FILTER_MAPPINGS },
  heidelberg: { 'image-folder-location': `${DS}.path`, ...INFER, ...FILTER_MAPPINGS, ...OPHTHALMOLOGY_FILTERS, ...REQUIRED_FIELDS },
  'heidelberg-e2e': {
    'heidelberg-e2e-folder-location': `${DS}.path`,
    'heidelberg-e2e-laterality': `${DS}.laterality`,
    'heidelberg-e2e-series-protocol': `${DS}.series_protocol`,
    ...INFER,
    ...FILTER_MAPPINGS,
    ...OPHTHALMOLOGY_FILTERS,
    ...REQUIRED_FIELDS,
  },
  dicom: { 'dicom-folder-location': `${DS}.path`, ...INFER, ...FILTER_MAPPINGS },
  'dicom-csv': {
    'ophthalmology-dicom-location-csv': `${DS}.path`,
    'ophthalmology-dicom-location-folder': `${DS}.path`,
    'oct-dicom-column-name': `${DS}.dicom_ophthalmology_csv_columns.oct_column`,
    'slo-dicom-column-name': `${DS}.dicom_ophthalmology_csv_columns.slo_column`,
    'modality-select': ophthalmologyArgs,
    ...INFER,
    ...FILTER_MAPPINGS,
    ...OPHTHALMOLOGY_FILTERS,
    ...REQUIRED_FIELDS,
  },
  topcon: { 'topcon-folder-location': `${DS}.path`, ...INFER, ...FILTER_MAPPINGS, ...REQUIRED_FIELDS },
  nifti: { 'nifti-folder-location': `${DS}.path`, ...INFER, ...FILTER_MAPPINGS },
  'sql-omop': { 'sql-omop-connection-string': connectionString, 'sql-omop-version': `${DS}.version` },
  intermine: {
    'intermine-service-url': `${DS}.service_url`,
    'intermine-service-template-name': `${DS}.template_name`,
    'intermine-service-token': `${DS}.token`,
  },
  nullsource: {},
};

/** Fields whose mapping writes a whole object that later fields write into: they go first. */
const WRITTEN_FIRST = ['modality-select'];

// --- generation -----------------------------------------------------------------------------

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);

function setAt(target: Json, path: string, value: unknown): void {
  const parts = path.split('.');
  let node = target;
  for (const part of parts.slice(0, -1)) {
    if (!isObject(node[part])) node[part] = {};
    node = node[part] as Json;
  }
  node[parts[parts.length - 1]!] = value;
}

function deepMerge(target: Json, source: Json): Json {
  for (const [name, value] of Object.entries(source)) {
    if (isObject(value) && isObject(target[name])) deepMerge(target[name] as Json, value);
    else target[name] = isObject(value) ? deepMerge({}, value) : value;
  }
  return target;
}

const isPlainValue = (value: unknown) =>
  typeof value === 'string' ||
  typeof value === 'boolean' ||
  (typeof value === 'number' && Number.isFinite(value)) ||
  (Array.isArray(value) && value.length > 0 && value.every((item) => typeof item === 'string'));

/** A plain value as written at a plain path: a date becomes its calendar day; nothing else can be written. */
function plainWrite(value: unknown): { ok: true; value: unknown } | { ok: false } {
  if (isValidDate(value)) return { ok: true, value: readDateValue(value) };
  if (isPlainValue(value)) return { ok: true, value };
  const day = readDateValue(value);
  return day ? { ok: true, value: day } : { ok: false };
}

const DATE_FIELDS = new Set(['file-creation-min-date', 'file-creation-max-date', 'file-modification-min-date', 'file-modification-max-date', 'min-dob', 'max-dob']);

function generateValues(key: DatasourceKey, properties: Record<string, unknown>, context: BuildContext): Json {
  const mappings = MAPPINGS[key];
  const generated: Json = {};
  const failed: string[] = [];
  const ids = Object.keys(properties);
  const ordered = [...ids.filter((id) => WRITTEN_FIRST.includes(id)), ...ids.filter((id) => !WRITTEN_FIRST.includes(id))];
  const compute = (mapping: Computed) => mapping.calculate(mapping.args.map((arg) => properties[arg]), context);
  for (const id of ordered) {
    const value = properties[id];
    const mapping = Object.hasOwn(mappings, id) ? mappings[id] : undefined;
    if (typeof mapping === 'object' && !Array.isArray(mapping)) {
      setAt(generated, mapping.path, compute(mapping));
      continue;
    }
    if (value === undefined || value === null) {
      context.log.info(`While generating dataset config for cardId ${key} found ${String(value)} value for ${id} - ignoring`);
      continue;
    }
    if (mapping === undefined) {
      context.log.info(`While generating dataset config for cardId ${key} did not find a path for ${id} - ignoring`);
      continue;
    }
    // A date field takes only a date: a text there is as wrong as an invalid date.
    const written = DATE_FIELDS.has(id) ? (readDateValue(value) ? { ok: true as const, value: readDateValue(value) } : { ok: false as const }) : plainWrite(value);
    if (!written.ok) {
      failed.push(id);
      continue;
    }
    for (const one of Array.isArray(mapping) ? mapping : [mapping]) {
      if (typeof one === 'string') setAt(generated, one, written.value);
      else setAt(generated, one.path, compute(one));
    }
  }
  if (failed.length) {
    context.log.warn(`Could not generate dataset config for cardId=${key} and fields ${failed.join(', ')}`);
    throw new Error(GENERATE_FAILED);
  }
  return generated;
}

// --- the entry and the configuration --------------------------------------------------------

/** A copy of the inputs with every member present (stored inputs may lack some). */
function normaliseInputs(inputs: DatasetInputs | DatasetUserInputs): DatasetInputs {
  const copy = structuredClone(inputs);
  return {
    ...copy,
    name: copy.name ?? '',
    description: copy.description ?? '',
    selectedProperties: copy.selectedProperties ?? {},
    selectedDataset: { id: copy.selectedDataset?.id ?? '' },
    enabled: true,
  };
}

/** The skeleton of a new pod configuration, without `datasources`. */
export function newPodConfig(
  podData: PodDataInput | null | undefined,
  fallbackName: string,
  username: string,
  podDbPath?: string | null,
  ehrConfig?: unknown,
  apiKeys?: Record<string, unknown> | null,
): PodConfig {
  return {
    name: podData?.podName || fallbackName,
    username,
    ...(podDbPath ? { pod_db: { path: podDbPath } } : {}),
    version: POD_CONFIG_VERSION,
    ...(ehrConfig ? { ehr_config: ehrConfig } : {}),
    ...(apiKeys && Object.keys(apiKeys).length ? { secrets: apiKeys } : {}),
  };
}

export interface BuiltDataset {
  /** The new pod configuration, or the changed copy of the existing one. */
  podConfig: PodConfig;
  /** The user inputs with this dataset's (enabled) inputs under its identifier. */
  podUserInputs: PodUserInputs;
  entry: DatasourceEntry;
}

/**
 * Builds the data source entry of the inputs and puts it into (a copy of) the pod
 * configuration. Throws "Could not generate dataset config" when an input cannot be written,
 * and the identifier's problem when the name cannot make an identifier of its own.
 */
export function buildDatasetEntry(
  podData: PodDataInput | null | undefined,
  datasetInputs: DatasetInputs | DatasetUserInputs,
  username: string,
  log: EntryLogger,
  podDbPath?: string | null,
  ehrConfig?: unknown,
  apiKeys?: Record<string, unknown> | null,
  useContainerPaths = false,
  blankSecrets = false,
): BuiltDataset {
  const given = normaliseInputs(datasetInputs);
  const inputs = useContainerPaths ? rewriteInputPathsForContainer(given).inputs : given;
  const key = inputs.selectedDataset.id;
  const type = findDatasourceType(key);
  if (!type) {
    log.warn(`Could not generate dataset config for cardId=${key} and fields ${Object.keys(inputs.selectedProperties).join(', ')}`);
    throw new Error(GENERATE_FAILED);
  }
  const parts = { podName: useContainerPaths ? undefined : podData?.podName, name: inputs.name, username };
  const problem = identifierProblem(parts);
  if (problem) throw new Error(problem);
  const name = datasetIdentifier(parts);

  const properties: Record<string, unknown> = { ...DEFAULT_INPUTS[type.id] };
  for (const [id, { value }] of Object.entries(inputs.selectedProperties)) properties[id] = value;
  const generated = generateValues(type.id, properties, { key: type.id, blankSecrets, log });
  const entry = deepMerge(
    { name, datasource_details_config: { display_name: inputs.name, description: inputs.description }, ...structuredClone(TEMPLATES[type.id]) },
    generated,
  ) as DatasourceEntry;

  const ownInputs: DatasetUserInputs = { ...inputs, enabled: true };
  if (podData?.podConfig) {
    const podConfig = structuredClone(podData.podConfig);
    const entries = podConfig.datasources ?? [];
    const at = entries.findIndex((existing) => existing.name === name);
    podConfig.datasources = at >= 0 ? entries.map((existing, i) => (i === at ? entry : existing)) : [...entries, entry];
    if (ehrConfig) podConfig.ehr_config = ehrConfig;
    return { podConfig, podUserInputs: { ...structuredClone(podData.podUserInputs ?? {}), [name]: ownInputs }, entry };
  }
  return {
    podConfig: { ...newPodConfig(podData, name, username, podDbPath, ehrConfig, apiKeys), datasources: [entry] },
    podUserInputs: { [name]: ownInputs },
    entry,
  };
}
