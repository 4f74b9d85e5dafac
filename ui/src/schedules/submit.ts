// Saving the schedule form: the checks, the request body, POST for the draft or PATCH for an
// existing schedule, then the old job withdrawn and the reconciliation run.
import { filtersToObject, type DatasetFilter } from '../tasks/taskDefinition';
import { errorText } from '../telemetry/logger';
import { scheduleTimes, validateScheduleForm, type ScheduleFormErrors, type ScheduleFormState } from './cron';

export const CREATED = 'Scheduled task created successfully';
export const UPDATED = 'Schedule has been updated successfully';
export const CREATE_FAILED = 'There was an unexpected error while saving this schedule: ';
export const UPDATE_FAILED = 'There was an unexpected error while updating this schedule: ';
export const USER_REMOVED = 'User removed schedule.';

export interface ExistingSchedule {
  id: string;
  name?: string;
  targetPods?: { podIdentifier?: string; podOwner?: string; ownerUsername?: string; name?: string }[];
}

export interface ScheduleBody {
  name: string;
  targetPods: string[];
  runFrom?: string;
  runUntil?: string;
  cronExpression?: string;
  taskVariables: Record<string, unknown>;
  datasetFilters: Record<string, unknown>;
  installationUuid?: string;
}

export interface SubmitInput {
  projectId: string;
  form: ScheduleFormState;
  existing?: ExistingSchedule;
  draftName?: string;
  selectedIdentifiers: string[];
  templateVariables: Record<string, unknown>;
  datasetFilters: DatasetFilter[];
}

export interface SubmitDeps {
  getInstallationUuid(): Promise<string | undefined>;
  send(method: 'POST' | 'PATCH', path: string, body: ScheduleBody): Promise<{ ok: boolean; data?: { id?: string }; error?: string }>;
  removeScheduledJob(args: { scheduleId: string; reason: string }): Promise<boolean>;
  reconcile(): Promise<void>;
  showSuccess(text: string): void;
  showError(text: string): void;
  logError(line: string): void;
}

export type SubmitOutcome = { errors: ScheduleFormErrors } | { id?: string; failed?: boolean };

const identifierOf = (pod: NonNullable<ExistingSchedule['targetPods']>[number]) =>
  pod.podIdentifier ?? `${pod.podOwner ?? pod.ownerUsername ?? ''}/${pod.name ?? ''}`;

export function scheduleBody(input: SubmitInput, installationUuid: string | undefined): ScheduleBody {
  const times = scheduleTimes(input.form);
  const body: ScheduleBody = {
    name: input.existing ? (input.existing.name ?? '') : input.draftName || 'Scheduled task',
    targetPods: input.existing?.targetPods ? input.existing.targetPods.map(identifierOf) : input.selectedIdentifiers,
    taskVariables: input.templateVariables,
    datasetFilters: filtersToObject(input.datasetFilters),
    installationUuid,
  };
  if (times.runFrom) body.runFrom = times.runFrom;
  if (times.runUntil) body.runUntil = times.runUntil;
  if (times.cronExpression) body.cronExpression = times.cronExpression;
  return body;
}

/** `handleSubmitSchedule`: answers the form's errors, or the saved schedule's id. */
export async function handleSubmitSchedule(input: SubmitInput, deps: SubmitDeps): Promise<SubmitOutcome> {
  const errors = validateScheduleForm(input.form);
  if (Object.keys(errors).length > 0) return { errors };
  const installationUuid = await deps.getInstallationUuid();
  const body = scheduleBody(input, installationUuid);
  const base = `/api/projects/${encodeURIComponent(input.projectId)}/schedules`;
  const existing = input.existing;
  const answer = await deps
    .send(existing ? 'PATCH' : 'POST', existing ? `${base}/${encodeURIComponent(existing.id)}` : base, body)
    .catch((error: unknown) => ({ ok: false, error: errorText(error), data: undefined }));
  if (!answer.ok) {
    deps.showError(`${existing ? UPDATE_FAILED : CREATE_FAILED}${answer.error ?? ''}`);
    return { failed: true };
  }
  deps.showSuccess(existing ? UPDATED : CREATED);
  if (existing) {
    try {
      await deps.removeScheduledJob({ scheduleId: existing.id, reason: USER_REMOVED });
    } catch (error) {
      deps.logError(`Error removing scheduled task: ${errorText(error)}`);
    }
  }
  await deps.reconcile().catch((error: unknown) => deps.logError(`Error fetching scheduled runs: ${errorText(error)}`));
  return { id: answer.data?.id ?? existing?.id };
}
