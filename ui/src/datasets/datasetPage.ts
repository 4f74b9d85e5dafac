// The dataset page's logic without React: tabs, the schema document and its status, the details'
// paths, the schema edit, the info tab's lines, and the settings tab's reasons and texts.
import { format, isValid } from 'date-fns';
import type { LocalPodData } from '../pods/types';
import type { FieldDefinition } from './fields';
import type { DatasetState } from './listItems';

// --- tabs -------------------------------------------------------------------------------------

export const DATASET_TABS = [
  { id: 'schema', label: 'Schema', ownerOnly: false },
  { id: 'info', label: 'Info', ownerOnly: false },
  { id: 'connected-projects', label: 'Projects', ownerOnly: true },
  { id: 'activity-history', label: 'Activity history', ownerOnly: true },
  { id: 'settings', label: 'Settings', ownerOnly: true },
] as const;
export type DatasetTab = (typeof DATASET_TABS)[number]['id'];

export const visibleTabs = (isOwner: boolean) => DATASET_TABS.filter((tab) => isOwner || !tab.ownerOnly);

/** The tab `view` names, when the viewer may see it; else the schema. */
export function resolveTab(view: string | null | undefined, isOwner: boolean): DatasetTab {
  return visibleTabs(isOwner).find((tab) => tab.id === view)?.id ?? 'schema';
}

// --- the schema document ------------------------------------------------------------------------

export type SemanticType = 'text' | 'continuous' | 'categorical' | 'image';
export const SEMANTIC_TYPES: readonly SemanticType[] = ['text', 'continuous', 'categorical', 'image'];

export interface SchemaFeature {
  featureName: string;
  description?: string;
  dtype?: string;
  semanticType?: string;
  modes?: unknown;
}

export interface SchemaTable {
  name?: string;
  description?: string;
  features: SchemaFeature[];
}

export type SchemaStatus = 'empty' | 'partial' | 'full' | 'noData' | 'generationOff';

export const SCHEMA_STATUS_TEXTS: Readonly<Record<SchemaStatus, { label: string; tooltip: string }>> = {
  empty: { label: 'Generating...', tooltip: 'Tasks that depend on the full schema may not run successfully yet' },
  partial: { label: 'Generating...', tooltip: 'Tasks that depend on the full schema may not run successfully yet' },
  full: { label: 'Generated', tooltip: 'The dataset schema has been fully generated and is available for tasks that require it.' },
  noData: { label: 'Not available', tooltip: 'No schema available. This may occur if the dataset contains no usable data.' },
  generationOff: {
    label: 'Generation turned off',
    tooltip:
      'Schema generation is turned off for this dataset, so only the columns required by the datasource are listed. Tasks that need a full schema will generate one when they run.',
  },
};

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === 'string' ? value : undefined);

/** What the YAML download holds: `tables`, else `table`, else the whole document. */
export function schemaExportPart(document: unknown): unknown {
  if (!isRecord(document)) return document;
  return document.tables ?? document.table ?? document;
}

function tableOf(value: unknown): SchemaTable | undefined {
  if (!isRecord(value)) return undefined;
  const features = Array.isArray(value.features) ? value.features : [];
  return {
    name: text(value.name),
    description: text(value.description),
    features: features.filter(isRecord).map((feature) => ({
      featureName: String(feature.featureName ?? ''),
      description: text(feature.description),
      dtype: text(feature.dtype),
      semanticType: text(feature.semanticType),
      modes: feature.modes,
    })),
  };
}

/** The document's first table, whichever of the three shapes it has. */
export function schemaTable(document: unknown): SchemaTable | undefined {
  const part = schemaExportPart(document);
  return tableOf(Array.isArray(part) ? part[0] : part);
}

export function schemaStatus(document: unknown): SchemaStatus {
  const metadata = isRecord(document) && isRecord(document.metadata) ? document.metadata : {};
  const type = metadata.schema_type === 'full' || metadata.schema_type === 'partial' ? metadata.schema_type : 'empty';
  const records = isRecord(document) ? document.number_of_records : undefined;
  if (type === 'full' && records === 0) return 'noData';
  if (metadata.schema_generation_enabled === false && type !== 'full') return 'generationOff';
  return type;
}

/** A feature's data type column: an image's mode names, else its `dtype`. */
export function featureDataType(feature: SchemaFeature): string {
  if (feature.semanticType === 'image' && Array.isArray(feature.modes) && feature.modes.length) {
    return feature.modes.map((mode) => (isRecord(mode) ? String(mode.name ?? mode.mode ?? '') : String(mode))).join(', ');
  }
  return feature.dtype ?? '';
}

export const capitaliseWords = (value: string) => value.replace(/\b\w/g, (letter) => letter.toUpperCase());

export interface SchemaSummary {
  fields: string;
  perType: string[];
  dataTypes: string;
}

export function schemaSummary(table: SchemaTable | undefined): SchemaSummary {
  const features = table?.features ?? [];
  const counts = new Map<string, number>();
  for (const feature of features) if (feature.semanticType) counts.set(feature.semanticType, (counts.get(feature.semanticType) ?? 0) + 1);
  const dtypes = [...new Set(features.map((feature) => feature.dtype).filter((dtype): dtype is string => !!dtype))];
  return {
    fields: `${features.length} fields`,
    perType: [...counts].map(([type, count]) => `${count} ${type}`),
    dataTypes: dtypes.join(', '),
  };
}

// --- the schema edit ----------------------------------------------------------------------------

export type FeatureEdits = Record<string, { semanticType?: string; description?: string }>;

export function changedFeatures(table: SchemaTable | undefined, edits: FeatureEdits): SchemaFeature[] {
  return (table?.features ?? [])
    .map((feature) => ({ ...feature, ...edits[feature.featureName] }))
    .filter((edited, index) => {
      const stored = table!.features[index]!;
      return (edited.semanticType ?? '') !== (stored.semanticType ?? '') || (edited.description ?? '') !== (stored.description ?? '');
    });
}

/** The local pod's edit arguments: names by semantic type, and every changed description. */
export function schemaEditArguments(changed: readonly SchemaFeature[]) {
  const forceStypes: Record<string, string[]> = {};
  const columnDescriptions: Record<string, string> = {};
  for (const feature of changed) {
    if (feature.semanticType) (forceStypes[feature.semanticType] ??= []).push(feature.featureName);
    columnDescriptions[feature.featureName] = feature.description ?? '';
  }
  return { forceStypes, columnDescriptions };
}

export interface SchemaSaveSteps {
  edit(): Promise<{ success: boolean; error?: string }>;
  unlink(): Promise<unknown>;
}

/**
 * Applies a schema edit, then unlinks the dataset from its projects. A failed edit leaves the
 * projects linked: nothing changed that they would have to be relinked for.
 */
export async function saveSchemaChanges(steps: SchemaSaveSteps): Promise<{ success: boolean; error?: string }> {
  let outcome: { success: boolean; error?: string };
  try {
    outcome = await steps.edit();
  } catch (error) {
    outcome = { success: false, error: error instanceof Error ? error.message : String(error) };
  }
  if (!outcome.success) return { success: false, error: outcome.error ?? 'Unknown error' };
  await steps.unlink();
  return { success: true };
}

export const SCHEMA_UPDATE_FAILED = 'There was and unexpected error while updating the schema of this dataset: ';

// --- details ------------------------------------------------------------------------------------

/** A path longer than 50 characters keeps its first and last 25 around "...". */
export const shortenPath = (path: string) => (path.length > 50 ? `${path.slice(0, 25)}...${path.slice(-25)}` : path);

export const datasetId = (uname: string, datasetName: string) => `${uname}/${datasetName}`;

// --- info ---------------------------------------------------------------------------------------

export const startCase = (name: string) =>
  name
    .replace(/([a-z\d])([A-Z])/g, '$1 $2')
    .split(/[^A-Za-z\d]+/)
    .filter(Boolean)
    .map((word) => word[0]!.toUpperCase() + word.slice(1))
    .join(' ');

export function metricLine(name: string, value: unknown): { label: string; value: string } {
  const shown = isRecord(value)
    ? Object.entries(value)
        .map(([key, item]) => `${startCase(key)}: ${String(item)}`)
        .join(', ')
    : String(value);
  return { label: startCase(name), value: shown };
}

export function skipReasonsTooltip(reasons: unknown): string[] {
  const entries = isRecord(reasons) ? Object.entries(reasons) : [];
  if (!entries.length) return ['Files that were skipped during processing'];
  return ['Skipped reasons', ...entries.map(([reason, count]) => `${reason}: ${String(count)}`)];
}

// --- settings -----------------------------------------------------------------------------------

export const ORCHESTRATOR_CONNECTING_STATUS =
  "Connecting to the orchestrator. You will be able to change a dataset's status once the connection is established.";
export const ORCHESTRATOR_CONNECTING_EHR = 'Connecting to the orchestrator. You will be able to refresh EHR data once the connection is established.';
export const OTHER_MACHINE_CACHE = 'This dataset is hosted on another machine. Its cache cannot be cleared from within the desktop app.';
export const OTHER_MACHINE_EHR = 'This dataset is hosted on another machine. Its EHR data cannot be refreshed from within the desktop app.';
/** The connection button's reason for a dataset of another machine: its name is not in this pod. */
export const OTHER_MACHINE_STATUS = "This dataset is hosted on another machine. Its status can't be changed from within the desktop app.";

/** A dataset is of another machine once the local pod has loaded and names no data source so. */
export function isOtherMachine(podLoading: boolean, podData: Pick<LocalPodData, 'podConfig'> | null | undefined, name: string): boolean {
  if (podLoading) return false;
  return !(podData?.podConfig?.datasources ?? []).some((entry) => entry.name === name);
}

export function settingsBanner(args: { loading?: { name?: string }; ownActionRunning: boolean; taskRunning: boolean }): string | undefined {
  if (args.loading && !args.ownActionRunning) {
    return args.loading.name
      ? `The dataset ${args.loading.name} is currently processing. You can't take this dataset offline, archive it or clear its cache until processing has completed.`
      : "Connecting all datasets. You can't take this dataset offline, archive it or clear its cache until processing has completed.";
  }
  if (args.taskRunning) return "A task is currently running. You can't take this dataset offline, archive it or clear its cache until the task has finished running.";
  return undefined;
}

export type ConnectionAction = 'takeOffline' | 'bringOnline';

export function connectionAction(state: DatasetState, enabled: boolean): ConnectionAction | undefined {
  if (state === 'online' || (state === 'error' && enabled)) return 'takeOffline';
  if (state === 'offline') return 'bringOnline';
  return undefined;
}

export interface SettingsConditions {
  archived: boolean;
  otherMachine: boolean;
  /** The local pod configuration loads or changes. */
  podBusy: boolean;
  taskRunning: boolean;
  derivedEnabled: boolean;
  baseDisabled: boolean;
  baseLoading: boolean;
  /** The orchestrator connection was lost after its retries. */
  orchestratorLost: boolean;
  state: DatasetState;
}

export interface ButtonState {
  disabled: boolean;
  reason?: string;
}

export function connectionButton(c: SettingsConditions, action: ConnectionAction | undefined): ButtonState {
  if (c.otherMachine) return { disabled: true, reason: OTHER_MACHINE_STATUS };
  const disabled = c.archived || !action || c.podBusy || c.taskRunning || c.derivedEnabled || c.baseDisabled || c.orchestratorLost;
  return { disabled, ...(c.orchestratorLost ? { reason: ORCHESTRATOR_CONNECTING_STATUS } : {}) };
}

export function clearCacheButton(c: SettingsConditions): ButtonState {
  const reason = c.otherMachine
    ? OTHER_MACHINE_CACHE
    : c.taskRunning
      ? 'A task is currently running. Please wait for it to finish before clearing the cache.'
      : c.state !== 'online'
        ? 'Dataset must be online to clear its cache.'
        : c.podBusy || c.orchestratorLost
          ? ORCHESTRATOR_CONNECTING_STATUS
          : undefined;
  return reason ? { disabled: true, reason } : { disabled: false };
}

export function ehrRefreshButton(c: Pick<SettingsConditions, 'otherMachine' | 'podBusy' | 'orchestratorLost'>): ButtonState {
  if (c.otherMachine) return { disabled: true, reason: OTHER_MACHINE_EHR };
  if (c.podBusy || c.orchestratorLost) return { disabled: true, reason: ORCHESTRATOR_CONNECTING_EHR };
  return { disabled: false };
}

export function archiveButton(c: SettingsConditions): ButtonState {
  const disabled =
    c.podBusy || c.taskRunning || c.baseLoading || (c.archived && c.baseDisabled) || (!c.archived && c.derivedEnabled) || c.orchestratorLost;
  return { disabled, ...(c.orchestratorLost ? { reason: ORCHESTRATOR_CONNECTING_STATUS } : {}) };
}

export function archiveConfirmText(name: string, linkedProjects: number): string {
  if (linkedProjects > 1) {
    return `The dataset: ${name} is currently linked to ${linkedProjects} projects. Archiving this dataset will unlink it from those projects.`;
  }
  if (linkedProjects === 1) return `The dataset: ${name} is currently linked to 1 project. Archiving this dataset will unlink it from this project.`;
  return 'Archiving this dataset will unlink it from all projects and remove all previously granted usage permissions and roles. You can unarchive the dataset at a later time.';
}

/** `$HOME/.corvanta/cache/datasets/<name>_cache.sqlite` */
export const cacheFilePath = (home: string, name: string) => `${home.replace(/\/+$/, '')}/.corvanta/cache/datasets/${name}_cache.sqlite`;

/** The cache state after "Clear cache" and a colon; undefined when nothing is known. */
export function cacheStateText(exists: boolean, modified: Date | null | undefined, now: Date = new Date()): string | undefined {
  if (!exists) return 'Cache empty. Clearing not required.';
  if (!modified || !isValid(modified)) return undefined;
  const time = format(modified, 'HH:mm');
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (modified.toDateString() === now.toDateString()) return `Updated today ${time}`;
  if (modified.toDateString() === yesterday.toDateString()) return `Updated yesterday ${time}`;
  return `Updated ${format(modified, 'd MMM y')} ${time}`;
}

const groupedGb = new Intl.NumberFormat('en-GB');

export function ehrStatusLine(status: Record<string, unknown> | undefined): string | undefined {
  const requested = typeof status?.requested_at === 'string' ? new Date(status.requested_at) : undefined;
  if (!requested || !isValid(requested)) return undefined;
  const refetched = typeof status!.refetched === 'number' ? groupedGb.format(status!.refetched) : String(status!.refetched ?? 0);
  const failing = typeof status!.failing === 'number' && status!.failing > 0 ? `, ${groupedGb.format(status!.failing)} failing` : '';
  return `Refresh requested ${format(requested, 'd MMM')} ${format(requested, 'HH:mm')} — ${refetched} records refetched since${failing}`;
}

/** The information toast after a refresh request that succeeded. */
export function ehrRefreshSuccessText(answer: Record<string, unknown>): string {
  if (answer.applied === false) {
    const at = typeof answer.requested_at === 'string' ? new Date(answer.requested_at) : undefined;
    return `A refresh was already requested${at && isValid(at) ? ` at ${format(at, 'HH:mm')}` : ''} and is still in effect.`;
  }
  if (answer.lineages_due === 0) return 'Refresh recorded. No projects on this machine use EHR data, so no run will start.';
  return 'EHR data will be fetched fresh. A run will start shortly unless one is already running.';
}

/** Runs `action` and resolves no sooner than `ms` after it started. */
export async function atLeast<T>(ms: number, action: () => Promise<T>, sleep = (wait: number) => new Promise((done) => setTimeout(done, wait))): Promise<T> {
  const [result] = await Promise.all([action(), sleep(ms)]);
  return result;
}

// --- base and derived datasets ------------------------------------------------------------------

type PodView = Pick<LocalPodData, 'podConfig' | 'podUserInputs'> | null | undefined;

export function baseDatasetName(podData: PodView, name: string): string | undefined {
  const base = podData?.podUserInputs?.[name]?.selectedProperties?.['base-dataset']?.value;
  return typeof base === 'string' && base ? base : undefined;
}

export const isLocallyDisabled = (podData: PodView, name: string) => podData?.podUserInputs?.[name]?.enabled === false;

/** The local data sources filtered from this one that are not disabled. */
export function enabledDerivedDatasets(podData: PodView, name: string): { name: string; displayName: string }[] {
  return (podData?.podConfig?.datasources ?? [])
    .filter((entry) => {
      return entry.data_config?.datasource_args?.source_dataset === name && !isLocallyDisabled(podData, entry.name);
    })
    .map((entry) => ({ name: entry.name, displayName: entry.datasource_details_config?.display_name || entry.name }));
}

// --- archive and restore --------------------------------------------------------------------------

export type ArchiveOutcome = { step: 'hub'; error: string } | { step: 'pod' } | { step: 'done' };

export interface ArchiveSteps {
  archive: boolean;
  /** The dataset is not in this computer's pod: there is nothing to switch here. */
  otherMachine: boolean;
  post(body: { archive: boolean }): Promise<{ ok: boolean; error?: string }>;
  toggle(args: { datasetEnabledValue: boolean; datasetLoadingStatus: 'archiving' | 'unarchiving' }): Promise<boolean | undefined>;
}

/** The hub's archive flag first, then the local pod's switch (for a dataset of this computer). */
export async function archiveOrRestore(steps: ArchiveSteps): Promise<ArchiveOutcome> {
  const sent = await steps.post({ archive: steps.archive });
  if (!sent.ok) return { step: 'hub', error: sent.error ?? 'Unknown error' };
  if (steps.otherMachine) return { step: 'done' };
  const toggled = await steps
    .toggle(steps.archive ? { datasetEnabledValue: false, datasetLoadingStatus: 'archiving' } : { datasetEnabledValue: true, datasetLoadingStatus: 'unarchiving' })
    .catch(() => false);
  return toggled ? { step: 'done' } : { step: 'pod' };
}

// --- the details' local inputs ------------------------------------------------------------------

export interface DetailLines {
  paths: { label: string; path: string; shown: string }[];
  others: { label: string; value: string }[];
  switches: string[];
  filters: string[];
}

const present = (value: unknown) => value !== undefined && value !== null && value !== '';

function rangeLine(field: FieldDefinition, values: Record<string, unknown>): string {
  const range = field.rangeProps!;
  const start = values[range.start];
  const end = values[range.end];
  const has = [present(start), present(end)];
  let shown: string;
  if (has[0] && has[1]) shown = range.parse(start) === range.parse(end) ? range.format(start) : `${range.format(start)} – ${range.format(end)}`;
  else if (has[0]) shown = `≥ ${range.format(start)}`;
  else if (has[1]) shown = `≤ ${range.format(end)}`;
  else shown = 'Could not generate range value.';
  return `${range.label}: ${shown}`;
}

/** The local inputs as the details show them: paths, other values, switches on, filters. */
export function detailLines(fields: readonly FieldDefinition[], properties: Record<string, { value: unknown }> | undefined): DetailLines {
  const lines: DetailLines = { paths: [], others: [], switches: [], filters: [] };
  const values = Object.fromEntries(Object.entries(properties ?? {}).map(([id, entry]) => [id, entry?.value]));
  for (const field of fields) {
    if (field.component === 'password') continue;
    const value = values[field.id];
    if (field.rangeProps) {
      // A range the inputs hold nothing of is not applied, and not listed.
      const { start, end } = field.rangeProps;
      if (field.id === start && (start in values || end in values)) lines.filters.push(rangeLine(field, values));
      continue;
    }
    if (!present(value)) continue;
    const label = field.previewProps?.label ?? field.label ?? field.id;
    if (field.component === 'path') {
      lines.paths.push({ label, path: String(value), shown: shortenPath(String(value)) });
    } else if (field.isFilter) {
      lines.filters.push(`${field.previewProps?.label ?? field.label ?? field.id}: ${Array.isArray(value) ? value.join(', ') : String(value)}`);
    } else if (field.component === 'switch') {
      if (value === true) lines.switches.push(label);
    } else {
      lines.others.push({ label, value: Array.isArray(value) ? value.join(', ') : String(value) });
    }
  }
  return lines;
}
