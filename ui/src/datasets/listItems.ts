// The dataset lists' logic without React: the hub's query, each card's state and badge, the
// details the pages add from the local pod, paging, the count line and the connect button.
import { FULL_DATE_TIME } from '../util/dates';
import { format, isValid } from 'date-fns';
import { DATASOURCE_CLASSES, isKnownClass } from './datasourceClasses';
import type { LocalPodData } from '../pods/types';

export type DatasetState = 'loading' | 'offline' | 'online' | 'error' | 'busy';
export type LoadingReason = 'connecting' | 'disconnecting' | 'archiving' | 'unarchiving';
export type DatasetsStatus = 'active' | 'archived';

export interface DatasourceIssue {
  errorCode?: string;
  errorMessage?: string;
  unhealthySince?: string;
}

/** A dataset as the hub lists it (the fields the lists read). */
export interface HubDatasetRecord {
  name: string;
  podDisplayName?: string;
  podOwner: string;
  podIdentifier?: string;
  isOnline?: boolean;
  isBusy?: boolean;
  isDatasourceHealthy?: boolean;
  datasourceIssues?: DatasourceIssue[];
  datasource?: string;
  instanceIds?: string[];
  [more: string]: unknown;
}

export interface DatasetListAnswer {
  pods: HubDatasetRecord[];
  podsCount: number;
}

export type TaskCompatibility = 'unknown' | 'compatible' | 'incompatible';

/** What a page adds to a record. */
export interface DatasetAdvancedDetails {
  isLocal?: boolean;
  isDisabled?: boolean;
  isTaskRunningOnDataset?: boolean;
  datasource?: string;
  datasetFormat?: string;
  url?: string;
  status?: DatasetState;
  loadingReason?: LoadingReason;
  taskCompatibility?: TaskCompatibility;
}

export type DatasetListItem = HubDatasetRecord & DatasetAdvancedDetails & { id: string; title: string; url: string };

export const PAGE_SIZE = 8;
export const REFRESH_MS = 30_000;

// --- the query ------------------------------------------------------------------------------

export interface DatasetFilters {
  offset: string;
  limit: string;
  search: string;
  state: DatasetsStatus;
  excluded: string[];
}

export const initialFilters = (status: DatasetsStatus, limit = PAGE_SIZE): DatasetFilters => ({ offset: '0', limit: String(limit), search: '', state: status, excluded: [] });

/** The list's query in its fixed order, empty values (an empty list too) left out. */
export function datasetsQuery(filters: DatasetFilters): string {
  const query = new URLSearchParams();
  const pairs: [string, string | string[]][] = [
    ['offset', filters.offset],
    ['limit', filters.limit],
    ['search', filters.search],
    ['state', filters.state],
    ['excluded', filters.excluded],
  ];
  for (const [name, value] of pairs) {
    const text = Array.isArray(value) ? value.join(',') : value;
    if (text) query.append(name, text);
  }
  return query.toString();
}

export const datasetsPath = (username: string, filters: DatasetFilters) => `/api/pods/${encodeURIComponent(username)}?${datasetsQuery(filters)}`;

// --- state and badge ------------------------------------------------------------------------

export type BadgeLook = 'spinner' | 'pinkDot' | 'greenDot' | 'pinkWarning' | 'purplePulse';

export interface DatasetBadge {
  state: DatasetState;
  label: string;
  tooltip: string;
  look: BadgeLook;
}

const BADGES: Record<DatasetState, Omit<DatasetBadge, 'state'>> = {
  loading: { label: 'Connecting', look: 'spinner', tooltip: 'Dataset connecting' },
  offline: { label: 'Offline', look: 'pinkDot', tooltip: 'Dataset offline' },
  online: { label: 'Online', look: 'greenDot', tooltip: 'Dataset online' },
  error: { label: 'Error', look: 'pinkWarning', tooltip: "There's a problem accessing the data. The dataset may have been moved or renamed." },
  busy: {
    label: 'Busy',
    look: 'purplePulse',
    tooltip: "This dataset is currently busy with another process. You'll be able to run a task once it's finished.",
  },
};

const LOADING: Record<LoadingReason, { label: string; tooltip: string }> = {
  connecting: { label: 'Connecting', tooltip: 'Dataset connecting' },
  disconnecting: { label: 'Disconnecting', tooltip: 'Dataset disconnecting' },
  archiving: { label: 'Archiving', tooltip: 'Dataset archiving' },
  unarchiving: { label: 'Unarchiving', tooltip: 'Dataset unarchiving' },
};

export const isLoadingReason = (value: unknown): value is LoadingReason => typeof value === 'string' && Object.hasOwn(LOADING, value);

type StateInput = Pick<DatasetListItem, 'status' | 'isLocal' | 'isDisabled' | 'isDatasourceHealthy' | 'isTaskRunningOnDataset' | 'isBusy' | 'isOnline'>;

/** An item's state: its own `status` when it has one, else worked out from the hub and the local pod. */
export function datasetState(item: StateInput, localState: DatasetState = 'offline'): DatasetState {
  if (item.status) return item.status;
  if (item.isLocal) {
    if (localState === 'loading') return 'loading';
    if (item.isDisabled) return 'offline';
    if (localState !== 'online') return localState;
    if (item.isDatasourceHealthy === false) return 'error';
    if (item.isTaskRunningOnDataset) return 'busy';
    return 'online';
  }
  if (item.isDisabled) return 'offline';
  if (item.isDatasourceHealthy === false) return 'error';
  if (item.isBusy) return 'busy';
  if (item.isOnline) return 'online';
  return 'offline';
}

function issueLine(issue: DatasourceIssue): string {
  const since = issue.unhealthySince ? new Date(issue.unhealthySince) : undefined;
  const parts = [issue.errorCode, issue.errorMessage, since && isValid(since) ? `Failing since ${format(since, FULL_DATE_TIME)}` : undefined];
  return parts.filter((part): part is string => !!part).join(' — ');
}

/** The state and the badge that shows it, in one: label, look and tooltip. */
export function datasetStateBadge(item: StateInput & Pick<DatasetListItem, 'loadingReason' | 'datasourceIssues'>, localState?: DatasetState): DatasetBadge {
  const state = datasetState(item, localState);
  const badge: DatasetBadge = { state, ...BADGES[state] };
  if (state === 'loading' && isLoadingReason(item.loadingReason)) return { ...badge, ...LOADING[item.loadingReason] };
  if (state === 'error') {
    const lines = (item.datasourceIssues ?? []).filter((issue) => issue.errorCode).map(issueLine);
    if (lines.length) return { ...badge, tooltip: lines.join('; ') };
  }
  return badge;
}

// --- the pages' details ---------------------------------------------------------------------

export interface LoadingLocalPodData {
  name?: string;
  status: string;
}

export interface RunningTask {
  status?: string;
  /** A run of the remote modeller: it runs on every local dataset. */
  isRemoteModellerRun?: boolean;
  podIdentifiers?: string[] | string;
}

export interface LocalDatasetsView {
  username: string;
  /** The local pod data once loaded (null before). */
  podData: Pick<LocalPodData, 'podConfig' | 'podUserInputs'> | null;
  /** Whether the pod's state is known. */
  podStateKnown: boolean;
  loadingLocalPodData?: LoadingLocalPodData;
  task?: RunningTask;
  /** The local pod's state for one dataset (it knows whether the dataset is disabled). */
  localState(name: string): DatasetState;
}

const localEntry = (view: Pick<LocalDatasetsView, 'podData'>, name: string) => view.podData?.podConfig?.datasources?.find((entry) => entry.name === name);

export const datasetUrl = (username: string, name: string) => `/${username}/datasets/${name}`;

function runsOn(task: RunningTask | undefined, record: HubDatasetRecord, isLocal: boolean): boolean {
  if (task?.status !== 'running') return false;
  if (task.isRemoteModellerRun && isLocal) return true;
  const identifiers = typeof task.podIdentifiers === 'string' ? [task.podIdentifiers] : (task.podIdentifiers ?? []);
  return identifiers.includes(record.podIdentifier ?? `${record.podOwner}/${record.name}`);
}

/** What `/datasets` adds to a record from the local pod and the task run. */
export function activeDatasetDetails(record: HubDatasetRecord, view: LocalDatasetsView): DatasetAdvancedDetails {
  const entry = localEntry(view, record.name);
  const isLocal = !!entry && record.podOwner === view.podData?.podConfig?.username;
  const isDisabled = view.podData !== null && view.podStateKnown && view.podData.podUserInputs?.[record.name]?.enabled === false;
  const isTaskRunningOnDataset = runsOn(view.task, record, isLocal);
  // The class comes from the local configuration only: the hub's own field is not read here.
  const datasource = entry?.datasource;
  const base = { isLocal, isDisabled, isTaskRunningOnDataset, isDatasourceHealthy: record.isDatasourceHealthy, isBusy: record.isBusy, isOnline: record.isOnline };
  const status = datasetState(base, view.localState(record.name));
  const loading = view.loadingLocalPodData;
  const loadingReason = status === 'loading' && loading && (loading.name === undefined || loading.name === record.name) && isLoadingReason(loading.status) ? loading.status : undefined;
  return {
    isLocal,
    isDisabled,
    isTaskRunningOnDataset,
    datasource,
    ...(isLocal && datasource ? { datasetFormat: isKnownClass(datasource) ? DATASOURCE_CLASSES[datasource].displayName : datasource } : {}),
    url: datasetUrl(view.username, record.name),
    status,
    ...(loadingReason ? { loadingReason } : {}),
    taskCompatibility: datasource ? 'compatible' : 'unknown',
  };
}

/** What `/datasets/archived` adds: only whether it is local, and its page. */
export function archivedDatasetDetails(record: HubDatasetRecord, view: Pick<LocalDatasetsView, 'podData' | 'username'>): DatasetAdvancedDetails {
  return { isLocal: !!localEntry(view, record.name), url: datasetUrl(view.username, record.name) };
}

export function toListItem(record: HubDatasetRecord, details: DatasetAdvancedDetails = {}): DatasetListItem {
  const item = { ...record, id: record.name, title: record.podDisplayName || record.name, url: `/${record.podOwner}/datasets/${record.name}` };
  // The page's details come last: a record without a class keeps none from the hub on /datasets.
  return { ...item, ...details } as DatasetListItem;
}

// --- paging, count and button ---------------------------------------------------------------

export const pageCount = (total: number, size = PAGE_SIZE) => Math.ceil(Math.max(0, total) / size);
export const placeholderCount = (total: number) => (pageCount(total) > 1 ? 8 : 4);
export const offsetOfPage = (page: number, size = PAGE_SIZE) => String((page - 1) * size);

/** The line above the cards; nothing when the list is empty and no search is set. */
export function countLine(total: number | undefined, search: string, isLoading: boolean): string | undefined {
  if (!total && !search) return undefined;
  if (isLoading) return ' ';
  if (!total) return 'No datasets';
  return `${total} ${total === 1 ? 'dataset' : 'datasets'}`;
}

export interface ConnectBlockers {
  loadingLocalPodData?: LoadingLocalPodData;
  taskRunning: boolean;
  orchestratorLostAfterRetries: boolean;
}

/** Why "Connect dataset" is disabled, the first reason that holds; nothing when it is not. */
export function connectDisabledReason({ loadingLocalPodData, taskRunning, orchestratorLostAfterRetries }: ConnectBlockers): string | undefined {
  if (loadingLocalPodData) {
    return loadingLocalPodData.name
      ? `The dataset ${loadingLocalPodData.name} is currently processing. You can't connect a new dataset until processing has completed.`
      : "Connecting all datasets. You can't connect a new dataset until this has completed.";
  }
  if (taskRunning) return "A task is currently running. You can't connect a new dataset until the task has finished running.";
  if (orchestratorLostAfterRetries) return 'Connecting to the orchestrator. You will be able to connect a dataset once the connection is established.';
  return undefined;
}

/** The connecting banner's line: the latest pod event's message and its progress. */
export function connectingLine(event: { message?: string; progress?: unknown } | undefined): string {
  const message = event?.message || 'Initialising';
  return typeof event?.progress === 'number' ? `${message} (${event.progress}%)` : message;
}
