// The Task runs tab's items without React: the two pseudo-runs, names and status looks, what a
// selection opens and closes, the one-time initial selection, the runs' paging and the hub poll
// after a run here has finished.
import { format } from 'date-fns';
import { FULL_DATE_TIME } from '../../util/dates';
import type { RunParameters } from '../../tasks/runParameters';
import { IN_PROGRESS_TASK_ID } from '../../tasks/runParameters';
import { isScheduleRecord, isTaskRunFinished, UNSTARTED_RUN_PLACEHOLDER, type TaskRun } from '../../tasks/taskRuns';
import { projectPath } from '../projects';

export const DRAFT_ID = UNSTARTED_RUN_PLACEHOLDER.id;
export const IN_PROGRESS_ID = IN_PROGRESS_TASK_ID;

/** A hub run of the user (the project task record with `created_at`). */
export interface HubRun extends TaskRun {
  id: string;
  statusReason?: string;
  datasetIds?: string[];
  timestamp?: string;
  taskRunMetadata?: { templateVariables?: Record<string, unknown>; datasetFilters?: Record<string, unknown> } | null;
  name?: string;
}

export interface ProjectSchedule {
  id: string;
  name?: string;
  runFrom?: string | null;
  runUntil?: string | null;
  cronExpression?: string | null;
  targetPods?: { podIdentifier?: string; podOwner?: string; ownerUsername?: string; name?: string; podDisplayName?: string }[];
  taskVariables?: Record<string, unknown> | null;
  datasetFilters?: Record<string, unknown> | null;
  created_at?: string;
}

export type RunItem =
  | { kind: 'draft' }
  | { kind: 'inProgress' }
  | { kind: 'run'; run: HubRun }
  | { kind: 'schedule'; schedule: ProjectSchedule };

export const DRAFT_ITEM: RunItem = { kind: 'draft' };
export const IN_PROGRESS_ITEM: RunItem = { kind: 'inProgress' };

/** `read` asked once per key: a later call with an argument of the same key answers the first answer. */
export function readOncePerKey<A, T>(keyOf: (argument: A) => string, read: (argument: A) => T): (argument: A) => T {
  const answers = new Map<string, T>();
  return (argument) => {
    const key = keyOf(argument);
    if (!answers.has(key)) answers.set(key, read(argument));
    return answers.get(key) as T;
  };
}

const runItems = new WeakMap<HubRun, RunItem>();

/** The list item of a hub run: the same object for as long as the run record is the same. */
export function runItemOf(run: HubRun): RunItem {
  let item = runItems.get(run);
  if (!item) {
    item = { kind: 'run', run };
    runItems.set(run, item);
  }
  return item;
}

export const itemId = (item: RunItem): string =>
  item.kind === 'draft' ? DRAFT_ID : item.kind === 'inProgress' ? IN_PROGRESS_ID : item.kind === 'run' ? item.run.id : item.schedule.id;

/** Anything the hub lists is a schedule when it has a cron expression or a start. */
export const itemOf = (record: HubRun | ProjectSchedule): RunItem =>
  isScheduleRecord(record) ? { kind: 'schedule', schedule: record as ProjectSchedule } : { kind: 'run', run: record as HubRun };

export const FINISHED_HUB_STATUSES = ['Complete', 'Rejected', 'Failed', 'Aborted', 'Skipped', 'Partially Complete', 'Timed out', 'Cancelled'] as const;
export const isFinishedHubStatus = (status: unknown): boolean => (FINISHED_HUB_STATUSES as readonly unknown[]).includes(status);

/**
 * The name shown: the draft's typed name, else the item's name, else the local record's, else
 * "Run " and the creation time (now when there is none).
 */
export function runName({
  typedName,
  itemName,
  recordName,
  createdAt,
  now = new Date(),
}: {
  typedName?: string;
  itemName?: string;
  recordName?: string;
  createdAt?: string | Date;
  now?: Date;
}): string {
  if (typedName) return typedName;
  if (itemName) return itemName;
  if (recordName) return recordName;
  const when = createdAt ? new Date(createdAt) : now;
  return `Run ${format(Number.isNaN(when.getTime()) ? now : when, FULL_DATE_TIME)}`;
}

export type StatusColour = 'grey' | 'yellow' | 'green' | 'pink';
export type StatusIcon = 'success' | 'failure' | 'skipped' | 'stopped' | 'neutral';

export interface StatusLook {
  label: string;
  colour: StatusColour;
  icon: StatusIcon;
}

const FAILED = ['Rejected', 'Failed', 'Aborted', 'Timed out'];

export function statusLook(status: string | null | undefined): StatusLook {
  const label =
    status === 'Complete' || status === 'Partially Complete'
      ? 'Success'
      : FAILED.includes(status ?? '')
        ? 'Failed'
        : (status ?? '');
  let colour: StatusColour = 'grey';
  if (status === 'In progress') colour = 'yellow';
  else if (status === 'Complete' || status === 'Partially Complete') colour = 'green';
  else if (FAILED.includes(status ?? '')) colour = 'pink';
  let icon: StatusIcon = 'neutral';
  if (label === 'Success') icon = 'success';
  else if (label === 'Failed') icon = 'failure';
  else if (status === 'Skipped') icon = 'skipped';
  else if (status === 'Cancelling' || status === 'Cancelled') icon = 'stopped';
  return { label, colour, icon };
}

export type RunsList = 'runs' | 'schedules';

/** What selecting an item opens and closes, and which list it switches to. */
export interface SelectionView {
  list: RunsList;
  configurationExpanded: boolean;
  resultsExpanded: boolean;
  scheduleExpanded: boolean;
}

export function selectionView(item: RunItem): SelectionView {
  switch (item.kind) {
    case 'draft':
      return { list: 'runs', configurationExpanded: true, resultsExpanded: false, scheduleExpanded: false };
    case 'inProgress':
    case 'run':
      return { list: 'runs', configurationExpanded: false, resultsExpanded: true, scheduleExpanded: false };
    case 'schedule':
      return { list: 'schedules', configurationExpanded: false, resultsExpanded: false, scheduleExpanded: true };
  }
}

const hasContent = (record: RunParameters | undefined): boolean => {
  if (!record) return false;
  if (record.name) return true;
  const variables = record.templateVariables;
  return !!variables && typeof variables === 'object' && Object.keys(variables).length > 0;
};

export interface InitialSelectionInput {
  startDraft: boolean;
  draftRecord?: RunParameters;
  inProgressRecord?: RunParameters;
  /** A run of this project is running here. */
  runningHere: boolean;
  selectedTaskRun?: string | null;
  /** The runs of the first read. */
  runs: readonly HubRun[];
}

/** The one selection made when the tab opens, once the first read of the runs has answered. */
export function initialSelection(input: InitialSelectionInput): RunItem | undefined {
  if (input.startDraft) return DRAFT_ITEM;
  if (hasContent(input.inProgressRecord) && input.runningHere) return IN_PROGRESS_ITEM;
  if (hasContent(input.draftRecord)) return DRAFT_ITEM;
  if (input.runs.length === 0) return undefined;
  const asked = input.selectedTaskRun ? input.runs.find((run) => run.id === input.selectedTaskRun) : undefined;
  const chosen = asked ?? input.runs.find((run) => isTaskRunFinished(run));
  return chosen ? { kind: 'run', run: chosen } : undefined;
}

/** Switching lists: Schedules selects the first schedule; Runs the draft when shown, else the first run. */
export function selectionOnSwitch(
  list: RunsList,
  { draftShown, runs, schedules }: { draftShown: boolean; runs: readonly HubRun[]; schedules: readonly ProjectSchedule[] },
): RunItem | undefined {
  if (list === 'schedules') return schedules[0] ? { kind: 'schedule', schedule: schedules[0] } : undefined;
  if (draftShown) return DRAFT_ITEM;
  return runs[0] ? { kind: 'run', run: runs[0] } : undefined;
}

export const RUNS_PAGE_SIZE = 30;

export const taskRunsPagePath = (projectId: string, page: number, limit = RUNS_PAGE_SIZE) =>
  `${projectPath(projectId)}/tasks/v2?initiatedBy=me&limit=${limit}&offset=${page * limit}`;

/** A next page is asked only while the last page was full. */
export function hasNextPage(pages: readonly { results?: unknown[] }[] | undefined, limit = RUNS_PAGE_SIZE): boolean {
  if (!pages || pages.length === 0) return false;
  return (pages[pages.length - 1]?.results?.length ?? 0) >= limit;
}

export const FINISH_POLL_TRIES = 5;
export const FINISH_POLL_INTERVAL_MS = 1000;

/**
 * After a run here has finished: asks the hub for it once a second, at most five times, until it
 * reports a finished status. Answers the last run read (undefined when none was).
 */
export async function pollFinishedRun(
  fetchRun: () => Promise<HubRun | TaskRun | undefined>,
  sleep: (ms: number) => Promise<void>,
  tries = FINISH_POLL_TRIES,
): Promise<HubRun | TaskRun | undefined> {
  let last: HubRun | TaskRun | undefined;
  for (let i = 0; i < tries; i += 1) {
    await sleep(FINISH_POLL_INTERVAL_MS);
    try {
      last = (await fetchRun()) ?? last;
    } catch {
      // A failed read counts as a try.
    }
    if (isFinishedHubStatus(last?.status)) return last;
  }
  return last;
}

export const hubRunPath = (projectId: string, taskId: string) => `${projectPath(projectId)}/tasks/${encodeURIComponent(taskId)}`;
