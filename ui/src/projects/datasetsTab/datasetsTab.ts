// The project page's Datasets tab without React: the rows (linked datasets merged with what this
// computer knows of them, a connection started from this project first), the texts and the
// reasons that disable its buttons.
import { findDatasourceType } from '../../datasets/catalogue';
import { describeClass } from '../../datasets/datasourceClasses';
import { activeDatasetDetails, type DatasetState, type HubDatasetRecord, type LoadingReason, type LocalDatasetsView } from '../../datasets/listItems';
import type { DatasetUserInputs } from '../../pods/types';
import { dateParts } from '../../util/dates';
import type { LinkedDataset } from '../useProject';

const LOADING_REASONS: readonly string[] = ['connecting', 'disconnecting', 'archiving', 'unarchiving'] satisfies LoadingReason[];
const asLoadingReason = (value: unknown): LoadingReason | undefined => (typeof value === 'string' && LOADING_REASONS.includes(value) ? (value as LoadingReason) : undefined);

export interface DatasetRow extends Omit<LinkedDataset, 'loadingReason'> {
  loadingReason?: LoadingReason;
  datasetFormat?: string;
  isLocal?: boolean;
  status?: DatasetState;
  isTaskRunningOnDataset?: boolean;
  /** The row of a dataset still connecting (shown with the chip "New"). */
  isConnecting?: boolean;
}

export const CONNECTING_ROW_ID = 'connecting-dataset';

export type ConnectingDataset = DatasetUserInputs & { linkDatasetToProjectId?: string };

/** The data source's display name of a form's chosen type. */
export function datasourceDisplayName(typeKey: string | undefined): string | undefined {
  const type = findDatasourceType(typeKey);
  return type ? describeClass(type.datasource).label : undefined;
}

/** The row of a connection started from this project, while it runs. */
export function connectingRow(connecting: ConnectingDataset | undefined, projectId: string, username: string): DatasetRow | undefined {
  if (!connecting || connecting.linkDatasetToProjectId !== projectId) return undefined;
  return {
    id: CONNECTING_ROW_ID,
    name: CONNECTING_ROW_ID,
    podDisplayName: connecting.name ?? '',
    isOnline: false,
    datasetFormat: datasourceDisplayName(connecting.selectedDataset?.id),
    isLocal: true,
    status: 'loading',
    podOwner: username,
    isConnecting: true,
  };
}

/** Each linked dataset with this computer's details of it; the connecting row first. */
export function datasetRows(linked: readonly LinkedDataset[], view: LocalDatasetsView, connecting: DatasetRow | undefined): DatasetRow[] {
  const rows = linked.map((dataset): DatasetRow => {
    const record: HubDatasetRecord = { ...dataset, podOwner: dataset.podOwner ?? '', datasourceIssues: Array.isArray(dataset.datasourceIssues) ? dataset.datasourceIssues : undefined };
    const details = activeDatasetDetails(record, view);
    const loadingReason = details.loadingReason ?? asLoadingReason(dataset.loadingReason);
    return {
      ...dataset,
      loadingReason,
      datasetFormat: details.datasetFormat,
      isLocal: details.isLocal,
      status: details.status,
      isTaskRunningOnDataset: details.isTaskRunningOnDataset,
    };
  });
  return connecting ? [connecting, ...rows] : rows;
}

export const linkedCountText = (total: number) => `${total} linked ${total === 1 ? 'dataset' : 'datasets'}`;

export const UNLINK_NOT_OWNER = 'Only the owner of this dataset can unlink it';
export const UNLINK_TASK_RUNNING = 'This dataset cannot be unlinked because a task is running on it';

export function unlinkDisabledReason(row: DatasetRow, username: string | undefined): string | undefined {
  if (row.podOwner !== username) return UNLINK_NOT_OWNER;
  if (row.isTaskRunningOnDataset) return UNLINK_TASK_RUNNING;
  return undefined;
}

export const LINK_ARCHIVED = 'Can not link dataset to an archived project';
export const LINK_ARCHIVED_EMPTY = 'Can not link a dataset to an archived project';

export const emptyTableTitle = (hasSearched: boolean) => (hasSearched ? 'No datasets found' : 'Link a dataset to run the project task');

const compact = new Intl.NumberFormat('en', { notation: 'compact' });

export const recordsText = (count: number | undefined) => (typeof count === 'number' && Number.isFinite(count) ? compact.format(count) : 'N/A');

export function lastOnlineText(value: string | undefined): string {
  if (!value) return 'N/A';
  return dateParts(value)?.formattedFullDateTime ?? 'N/A';
}

/** The link to a row's dataset page. */
export const datasetLink = (row: DatasetRow) => `/${row.podOwner ?? ''}/datasets/${row.name}?showBackLink=true`;

// --- the link dialog ---------------------------------------------------------------------------

export const CONNECT_NEW_TASK_RUNNING = 'A task is currently running. Please wait for the task run to complete before connecting a new dataset.';
export const CONNECT_NEW_CONNECTING = 'A dataset is currently connecting. Please wait for it to complete before connecting a new one.';
export const CONNECT_NEW_ORCHESTRATOR = 'Connecting to the orchestrator. You will be able to connect a dataset once the connection is established.';

/** Why "connect a new dataset" is disabled: the first reason that holds. */
export function connectNewDisabledReason({ taskRunning, connecting, orchestratorGaveUp }: { taskRunning: boolean; connecting: boolean; orchestratorGaveUp: boolean }): string | undefined {
  if (taskRunning) return CONNECT_NEW_TASK_RUNNING;
  if (connecting) return CONNECT_NEW_CONNECTING;
  if (orchestratorGaveUp) return CONNECT_NEW_ORCHESTRATOR;
  return undefined;
}

export const INCOMPATIBLE_REASON = 'Dataset cannot be linked as it is incompatible with the task';

/** "Connecting new dataset '<name>' to project '<id>' with compute cluster ids <ids|none>" */
export const connectLogLine = (name: string, projectId: string, ids: readonly string[]) =>
  `Connecting new dataset '${name}' to project '${projectId}' with compute cluster ids ${ids.length ? ids.join(',') : 'none'}`;

/** How long the dialog stays after a local connection started. */
export const CLOSE_AFTER_LOCAL_START_MS = 2000;
