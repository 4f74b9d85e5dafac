// Small task-run operations the project pages share.
import { format } from 'date-fns';
import { isHubFailure } from '../api/request';
import type { HubCaller } from './hub';
import { isPlainObject } from './taskDefinition';
import { IN_PROGRESS_TASK_ID } from './runParameters';

export const IN_PROGRESS_RUN_PLACEHOLDER = { id: IN_PROGRESS_TASK_ID } as const;
export const UNSTARTED_RUN_PLACEHOLDER = { id: 'draft' } as const;

export interface TaskRun {
  id?: string;
  status?: string | null;
  firstTimestamp?: string;
  created_at?: string;
  [more: string]: unknown;
}

export const isScheduleRecord = (value: unknown): boolean =>
  isPlainObject(value) && ('cronExpression' in value || 'runFrom' in value);

export const hasDatasetIds = (value: unknown): value is { datasetIds: string[] } =>
  isPlainObject(value) && Array.isArray(value.datasetIds);

export const isTaskRunFinished = (run: TaskRun | null | undefined): boolean =>
  run?.status != null && run.status !== 'In progress' && run.status !== 'Waiting';

export const normalizeTaskRun = (run: TaskRun): TaskRun => ({ ...run, created_at: run.firstTimestamp });

/** "Run " and the text given, or the date and time in full (now when none). */
export function taskRunName(date?: string | Date): string {
  if (typeof date === 'string') return `Run ${date}`;
  return `Run ${format(date ?? new Date(), 'PPPPpppp')}`;
}

/** The run as the hub knows it; nothing for missing ids and the placeholders' ids. */
export async function fetchTaskRun(hub: HubCaller, projectId: string | undefined, taskId: string | undefined): Promise<TaskRun | undefined> {
  if (!projectId || !taskId || taskId === IN_PROGRESS_TASK_ID || taskId === UNSTARTED_RUN_PLACEHOLDER.id) return undefined;
  const answer = await hub<TaskRun>('GET', `/api/projects/${encodeURIComponent(projectId)}/tasks/${encodeURIComponent(taskId)}`);
  if (!answer.ok || !isPlainObject(answer.data) || isHubFailure(answer.data)) return undefined;
  return normalizeTaskRun(answer.data);
}
