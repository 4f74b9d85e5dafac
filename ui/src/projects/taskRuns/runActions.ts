// The Task runs tab's actions as steps over the parts they use, so their order and their failure
// roads are tested without rendering.
import type { StartResponse, StartTaskArgs } from '../../tasks/startTask';
import type { DatasetFilter } from '../../tasks/taskDefinition';

export const RUN_NAME_MAX = 80;
export const RUN_NAME_REQUIRED = 'Please enter a name for the task run';
export const START_FAILED_PREFIX = 'Failed to run this task with error: ';

export interface DraftToRun {
  projectId: string;
  projectName?: string;
  name: string;
  templateVariables: Record<string, unknown>;
  podIdentifiers: string[];
  datasetFilters: DatasetFilter[];
}

export interface RunDraftSteps {
  saveInProgressRecord(record: { name: string; templateVariables?: Record<string, unknown>; podIdentifiers: string[] }): void;
  clearDraftRecord(): void;
  selectInProgress(name: string): void;
  resetTaskEvents(): void;
  startTask(args: Omit<StartTaskArgs, 'taskDefinitions'>): Promise<StartResponse | undefined>;
  hideDraft(): void;
  forgetTypedName(): void;
  /** A failed start: the draft stays as it was and is selected again. */
  selectDraft(): void;
}

/**
 * "Run task": the in-progress record is saved and selected, the task events reset, and the run
 * started. The draft's record, the draft and its typed name go only once the start succeeded; a
 * failed start keeps them so the user's configuration is not lost.
 */
export async function runDraft(draft: DraftToRun, steps: RunDraftSteps): Promise<boolean> {
  const values = Object.keys(draft.templateVariables).length > 0 ? draft.templateVariables : undefined;
  steps.saveInProgressRecord({ name: draft.name, templateVariables: values, podIdentifiers: draft.podIdentifiers });
  steps.selectInProgress(draft.name);
  steps.resetTaskEvents();
  let answer: StartResponse | undefined;
  try {
    answer = await steps.startTask({
      projectId: draft.projectId,
      projectName: draft.projectName,
      podIdentifiers: draft.podIdentifiers,
      templateVariables: values,
      datasetFilters: draft.datasetFilters,
      taskName: draft.name,
    });
  } catch {
    answer = undefined;
  }
  if (answer?.success !== true) {
    steps.selectDraft();
    return false;
  }
  steps.clearDraftRecord();
  steps.hideDraft();
  steps.forgetTypedName();
  return true;
}

/** The rename field's problem, if any. */
export function renameProblem(name: string): string | undefined {
  return name.trim() === '' ? RUN_NAME_REQUIRED : undefined;
}

export const CANCEL_FAILED = 'There was an error cancelling the task';

/** Asks the orchestrator to cancel; a success marks the run cancelling, else the error is shown. */
export async function cancelRun(
  taskId: string | undefined,
  {
    cancel,
    markCancelling,
    showError,
  }: { cancel(): Promise<{ success?: boolean; error?: string }>; markCancelling(taskId: string | undefined): void; showError(text: string): void },
): Promise<boolean> {
  try {
    const answer = await cancel();
    if (answer.success === true) {
      markCancelling(taskId);
      return true;
    }
    showError(answer.error || CANCEL_FAILED);
  } catch {
    showError(CANCEL_FAILED);
  }
  return false;
}

export const DELETE_FAILED = 'There was an error deleting the scheduled run';
export const DELETE_NO_ANSWER = 'There was an error removing the scheduled run';

/**
 * Deleting a schedule: DELETE on the hub; on success the reconciliation runs, the selection is
 * cleared, the schedules are read again and the first one left is selected.
 */
export async function deleteSchedule(
  scheduleId: string,
  steps: {
    sendDelete(scheduleId: string): Promise<{ ok: boolean; answered: boolean }>;
    reconcile(): Promise<void>;
    clearSelection(): void;
    refetchSchedules(): Promise<{ id: string }[] | undefined>;
    selectFirstSchedule(schedules: { id: string }[]): void;
    showError(text: string): void;
  },
): Promise<boolean> {
  let result: { ok: boolean; answered: boolean };
  try {
    result = await steps.sendDelete(scheduleId);
  } catch {
    result = { ok: false, answered: false };
  }
  if (!result.answered) {
    steps.showError(DELETE_NO_ANSWER);
    return false;
  }
  if (!result.ok) {
    steps.showError(DELETE_FAILED);
    return false;
  }
  await steps.reconcile().catch(() => undefined);
  steps.clearSelection();
  const left = (await steps.refetchSchedules().catch(() => undefined)) ?? [];
  steps.selectFirstSchedule(left);
  return true;
}
