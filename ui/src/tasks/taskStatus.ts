// The task-run status the interface keeps from the orchestrator's events, the pod start-up state,
// and the texts of the reasons a run was stopped. Pure: no React; the log lines go to the
// application log.
import { PodState } from '../orchestrator/client';
import { appLog } from '../telemetry/logger';

export type TaskRunStatusName = 'running' | 'complete' | 'failed' | 'skipped' | 'partially_complete' | 'cancelled' | 'cancelling';

export interface TaskStatus {
  status?: TaskRunStatusName;
  projectId?: string;
  taskId?: string;
  modellerUsername?: string;
  remoteModeller?: boolean;
  podIdentifiers?: unknown;
  error?: string;
  message?: string;
  task_abort_reason?: string;
}

export const ENDINGS: readonly TaskRunStatusName[] = ['complete', 'failed', 'skipped', 'partially_complete', 'cancelled'];
export const isEnding = (status: TaskRunStatusName | undefined) => status !== undefined && ENDINGS.includes(status);

export interface PodInitState {
  state: PodState;
  message?: string;
  timestamp: number;
}

/** Any event the status reducer takes: hook events (with `event`), modeller status objects, marks. */
export type TaskStatusEvent = Record<string, unknown>;

export const DEFAULT_SUPPORT_ADDRESS = 'support@corvanta.ai';

type AbortTexts = { full: string; concise: string };

export function abortReasonTexts(support: string): Record<string, AbortTexts> {
  return {
    WORKER_ERROR: {
      full: `The task was stopped because of a system or data issue. Please check the application logs for more details, or contact ${support} if this issue persists.`,
      concise: 'The task was stopped because of a system or data issue.',
    },
    NO_NEW_DATA: {
      full: 'No new data was found. Please add new data to the dataset before running the task again.',
      concise: 'No new data was found.',
    },
    NO_DATA: {
      full: 'No data was found in the dataset. Please check your dataset configuration.',
      concise: 'No data was found in the dataset.',
    },
    MODELLER_TIMEOUT: {
      full: `The task was stopped because the modeller took too long to respond. Please check the application logs for more details, or contact ${support} if this issue persists.`,
      concise: 'The task was stopped because the modeller took too long to respond.',
    },
    LIMITS_EXCEEDED: {
      full: 'The task could not run because you have reached your model inference credit limit. Please contact the project owner to request additional credits.',
      concise: 'The task could not run because you have reached your model inference credit limit.',
    },
    VERSION_INCOMPATIBLE: {
      full: 'The task is not compatible with this app version. Check your application settings to ensure Corvanta Desktop is up-to-date.',
      concise: 'The task is not compatible with this app version.',
    },
    TASK_COMPLETE_MODELLER_TIMEOUT: {
      full: `The task completed but the modeller took too long to respond in the final exchange. Please check the application logs for more details, or contact ${support} if this issue persists.`,
      concise: 'The task completed but the modeller took too long to respond in the final exchange.',
    },
    DATA_NOT_AVAILABLE: {
      full: "Dataset is not available. Check the dataset folder hasn't been moved or renamed and that it's accessible, then try running the task again.",
      concise: 'Dataset is not available. Check that the dataset path is accessible.',
    },
    CANCELLED_BY_MODELLER: {
      full: 'The task was cancelled by the modeller.',
      concise: 'The task was cancelled by the modeller.',
    },
    EHR_ERROR: {
      full: `An error occurred while connecting to the EHR. Please check your EHR configuration, or contact ${support} if this issue persists.`,
      concise: 'An error occurred while connecting to the EHR.',
    },
  };
}

/** The text for a known reason, else the fallback. */
export function abortReasonMessage({
  fallback,
  reason,
  concise = false,
  support = DEFAULT_SUPPORT_ADDRESS,
}: {
  fallback?: string;
  reason?: unknown;
  concise?: boolean;
  support?: string;
}): string | undefined {
  const texts = typeof reason === 'string' && Object.hasOwn(abortReasonTexts(support), reason) ? abortReasonTexts(support)[reason] : undefined;
  if (!texts) return fallback;
  return concise ? texts.concise : texts.full;
}

const SKIPPED_REASONS = ['NO_NEW_DATA', 'NO_DATA'];
const PARTIAL_REASONS = ['LIMITS_EXCEEDED', 'TASK_COMPLETE_MODELLER_TIMEOUT'];
const CANCELLED_REASONS = ['CANCELLED_BY_MODELLER'];

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : value == null ? undefined : String(value));

function hookEvent(state: TaskStatus, event: TaskStatusEvent): TaskStatus {
  const name = event.event;
  if (name === 'task_start' && event.projectId && state.status !== 'running') {
    return {
      status: 'running',
      projectId: text(event.projectId),
      remoteModeller: true,
      modellerUsername: text(event.modellerUsername),
      taskId: text(event.taskId),
    };
  }
  if (event.taskId !== undefined && event.taskId === state.taskId && state.remoteModeller) {
    if (name === 'task_end') {
      return event.progress ? { ...state, status: 'complete' } : { ...state, status: 'failed', error: text(event.message) };
    }
    if (name === 'task_error') return { ...state, status: 'failed', error: text(event.message) };
  }
  if (name === 'task_error' && state.status === 'running' && !state.remoteModeller) {
    return { ...state, status: 'failed', error: text(event.message) };
  }
  if (name === 'task_response' && state.status === 'running') {
    let next = state;
    if (event.pod_identifiers !== undefined) next = { ...next, podIdentifiers: event.pod_identifiers };
    if (event.message === 'Task rejected') next = { ...next, status: 'failed', error: 'Task rejected' };
    return next;
  }
  return state;
}

function modellerEvent(state: TaskStatus, event: TaskStatusEvent, support: string): TaskStatus {
  const error = text(event.error);
  const reason = event.task_abort_reason;
  if (event.success === false && error && !reason) return { ...state, status: 'failed', error };
  let base = state;
  if (state.remoteModeller) {
    appLog.warn("Got a local modeller event but there's a remote modeller task running?? Going to reset state and hope for the best");
    base = {};
  }
  if (event.project_id !== undefined) base = { ...base, projectId: text(event.project_id) };
  if (event.in_progress) return { ...base, status: 'running' };
  if (event.task_complete) return { ...base, status: 'complete' };
  if (error) {
    const full = abortReasonMessage({ fallback: error, reason, support }) ?? error;
    if (typeof reason === 'string') {
      if (SKIPPED_REASONS.includes(reason)) return { ...base, status: 'skipped', message: full };
      if (PARTIAL_REASONS.includes(reason)) return { ...base, status: 'partially_complete', message: full };
      if (CANCELLED_REASONS.includes(reason)) return { ...base, status: 'cancelled', message: full };
    }
    return { ...base, status: 'failed', error: full, ...(reason !== undefined ? { task_abort_reason: text(reason) } : {}) };
  }
  return base;
}

/** One event at a time into the task status. */
export function taskStatusReducer(state: TaskStatus, event: TaskStatusEvent | null | undefined, support = DEFAULT_SUPPORT_ADDRESS): TaskStatus {
  if (!event) return {};
  if (event.task_cancelling) return { ...state, status: 'cancelling' };
  if ('event' in event) return hookEvent(state, event);
  return modellerEvent(state, event, support);
}

const STARTING_EVENTS = ['pod_init_start', 'pod_init_progress', 'pod_init_end', 'pod_startup_start', 'file_process_end', 'file_filter_progress'];
const STOPPED_EVENTS = ['pod_init_error', 'pod_startup_error'];

/** "pod/init" events into the pod start-up state. */
export function podInitReducer(state: PodInitState | undefined, event: TaskStatusEvent | null | undefined, now: () => number = Date.now): PodInitState | undefined {
  if (!event) return undefined;
  const name = event.event;
  let podState: PodState;
  if (typeof name === 'string' && STARTING_EVENTS.includes(name)) podState = PodState.STARTING;
  else if (typeof name === 'string' && STOPPED_EVENTS.includes(name)) podState = PodState.NOT_RUNNING;
  else if (name === 'pod_startup_end') podState = PodState.READY;
  else {
    appLog.warn(`Received PodInitEvent with unexpected event '${String(name)}' - ignoring`);
    return state;
  }
  return { state: podState, message: text(event.message), timestamp: now() };
}

/** A progress as a whole number, or undefined when it is missing or cannot be read. */
export function readProgress(value: unknown): number | undefined {
  if (value === undefined || value === null) return undefined;
  const parsed = Number.parseInt(String(value), 10);
  return Number.isNaN(parsed) ? undefined : parsed;
}

/** The "pod/task" event as the pages and the reducer see it. */
export function podTaskEvent(raw: TaskStatusEvent): TaskStatusEvent {
  const { progress, modeller_username, task_id, project_id, ...rest } = raw;
  const number = readProgress(progress);
  return {
    ...rest,
    ...(number !== undefined && number >= 0 ? { progress: number } : {}),
    ...(modeller_username !== undefined ? { modellerUsername: modeller_username } : {}),
    ...(task_id !== undefined ? { taskId: task_id } : {}),
    ...(project_id !== undefined ? { projectId: project_id } : {}),
  };
}

/**
 * The "pod/init" event to keep, or undefined when it repeats the kept one's progress and message.
 * A progress that cannot be read never equals the kept one.
 */
export function podInitEvent(raw: TaskStatusEvent, kept: TaskStatusEvent | undefined): TaskStatusEvent | undefined {
  const { datasource_name, progress, ...rest } = raw;
  const number = readProgress(progress);
  const keptProgress = typeof kept?.progress === 'number' ? kept.progress : 0;
  if (kept && number === keptProgress && raw.message === kept.message) return undefined;
  return {
    ...rest,
    ...(datasource_name !== undefined ? { datasetName: datasource_name } : {}),
    ...(number !== undefined && number >= 0 ? { progress: number } : {}),
  };
}
