// Keeps the native job scheduler in line with the hub's upcoming schedules: hands this computer's
// schedules over, withdraws the jobs of schedules that are gone or belong elsewhere, and starts
// the run when a job fires. No React: the provider passes the parts in.
import type { CommandArgs, CommandName, CommandResult } from '../commands';
import { errorText } from '../telemetry/logger';
import { isPlainObject, objectToFilters, type DatasetFilter, type TaskDefinitionList } from '../tasks/taskDefinition';
import type { StartTaskArgs } from '../tasks/startTask';

export const MAPPING_KEY = 'hubScheduleIdtoTaskScheduleIdMapping';
export const JOB_REMOVED = 'Job removed.';
export const SCHEDULES_PAGE_SIZE = 50;

export interface HubSchedule {
  id: string;
  projectId: string;
  name: string;
  targetPods?: { podIdentifier?: string; podOwner?: string; name?: string }[];
  taskVariables?: Record<string, unknown> | null;
  datasetFilters?: Record<string, unknown> | null;
  installationUuid?: string | null;
  cronExpression?: string | null;
  runFrom?: string | null;
  runUntil?: string | null;
}

/** The `runScheduledTask` payload: the JSON values travel as texts. */
export interface ScheduledTaskPayload {
  scheduledJobId: string;
  projectId: string;
  templateVariables: string;
  podIdentifiers: string;
  taskName: string;
  scheduleId: string;
  taskDefinition: string;
  executeFromDate?: string | null;
  executeUntilDate?: string | null;
  datasetFilters: string;
}

export type Invoke = <K extends CommandName>(command: K, args: CommandArgs<K>) => Promise<CommandResult<K>>;

export interface LogLines {
  debug(message: string): void;
  info(message: string): void;
  warn(message: string): void;
}

export interface ReconcilerDeps {
  invoke: Invoke;
  /** The page session's storage (the job mapping). */
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  getInstallationUuid(): Promise<string | undefined>;
  fetchTaskDefinitions(projectId: string): Promise<TaskDefinitionList | undefined>;
  fetchProjectName(projectId: string): Promise<string | undefined>;
  startTask(args: StartTaskArgs): Promise<unknown>;
  /** The application log. */
  appLog: LogLines;
  /** The interface's logger (application log and log service). */
  logger: Pick<LogLines, 'warn'>;
  onMissingSchedules(ids: string[]): void;
  now?: () => Date;
}

export type JobMapping = Record<string, string>;

export function datasetIdentifier(pod: NonNullable<HubSchedule['targetPods']>[number]): string {
  return pod.podIdentifier ?? `${pod.podOwner}/${pod.name}`;
}

/** A one-shot schedule whose time has passed. */
export function isOutdated(schedule: Pick<HubSchedule, 'cronExpression' | 'runFrom'>, now: Date): boolean {
  if (schedule.cronExpression || !schedule.runFrom) return false;
  const at = new Date(schedule.runFrom).getTime();
  return !Number.isNaN(at) && at < now.getTime();
}

/**
 * Reads every page of the upcoming schedules, `limit` at a time, until a short page: a single
 * page would leave the schedules past it withdrawn and never handed over.
 */
export async function fetchAllSchedules(
  getPage: (path: string) => Promise<{ results?: HubSchedule[] } | undefined>,
  limit = SCHEDULES_PAGE_SIZE,
): Promise<HubSchedule[]> {
  const all: HubSchedule[] = [];
  for (let offset = 0; ; offset += limit) {
    const page = (await getPage(`/api/schedules?upcoming=true&limit=${limit}&offset=${offset}`))?.results ?? [];
    all.push(...page);
    if (page.length < limit) return all;
  }
}

const typeOf = (value: unknown) => (Array.isArray(value) ? 'array' : value === null ? 'null' : typeof value);

/** The stored variables brought in line with the current template (see the warn line for the case it leaves alone). */
export function reconcileTemplateVariables(
  stored: Record<string, unknown>,
  definitions: TaskDefinitionList | undefined,
  log: LogLines,
): Record<string, unknown> {
  const results = definitions?.results;
  if (!Array.isArray(results) || results.length !== 1) {
    log.warn(
      `Can't update outdated scheduled task template variables when taskDefinitionResults = ${JSON.stringify(results)} and length = ${Array.isArray(results) ? results.length : undefined}`,
    );
    return stored;
  }
  const template = results[0]?.definition?.template;
  const variables: Record<string, unknown> = {};
  if (!isPlainObject(template)) return variables;
  for (const [name, spec] of Object.entries(template)) {
    const fallback = isPlainObject(spec) ? spec.default : undefined;
    const hasDefault = fallback !== undefined && fallback !== null;
    if (Object.hasOwn(stored, name)) {
      if (!hasDefault || typeOf(stored[name]) === typeOf(fallback)) variables[name] = stored[name];
    } else if (hasDefault) {
      variables[name] = fallback;
    }
  }
  return variables;
}

function parseJson<T>(text: string | null | undefined, fallback: T): T {
  if (!text) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export class ScheduleReconciler {
  private queue: Promise<void> = Promise.resolve();
  private running = false;
  private waiting: HubSchedule[] | undefined;
  private waitingDone: Promise<void> | undefined;

  constructor(private readonly deps: ReconcilerDeps) {}

  private now(): Date {
    return this.deps.now?.() ?? new Date();
  }

  readMapping(): JobMapping {
    const parsed = parseJson<unknown>(this.deps.storage.getItem(MAPPING_KEY), {});
    return isPlainObject(parsed) ? (parsed as JobMapping) : {};
  }

  private writeMapping(mapping: JobMapping): void {
    this.deps.storage.setItem(MAPPING_KEY, JSON.stringify(mapping));
  }

  /** Hands one schedule to the native scheduler and maps its job. */
  async scheduleJob(schedule: HubSchedule, definitions: TaskDefinitionList): Promise<string | undefined> {
    const common = {
      projectId: schedule.projectId,
      podIdentifiers: JSON.stringify((schedule.targetPods ?? []).map(datasetIdentifier)),
      templateVariables: JSON.stringify(schedule.taskVariables ?? {}),
      datasetFilters: JSON.stringify(schedule.datasetFilters ?? {}),
      taskDefinition: JSON.stringify(definitions),
      taskName: schedule.name,
      scheduleId: schedule.id,
    };
    let jobId: unknown;
    if (schedule.cronExpression) {
      jobId = await this.deps.invoke('add_recurring_job_to_schedule', {
        ...common,
        cron: schedule.cronExpression,
        executeFromDate: schedule.runFrom ?? null,
        executeUntilDate: schedule.runUntil ?? null,
      });
    } else if (schedule.runFrom) {
      jobId = await this.deps.invoke('add_single_run_job_to_schedule', { ...common, executeAtDate: schedule.runFrom });
    }
    if (typeof jobId !== 'string') return undefined;
    this.writeMapping({ ...this.readMapping(), [schedule.id]: jobId });
    return jobId;
  }

  /** Removes a schedule's job; its mapping entry goes only when the scheduler answers "Job removed.". */
  async removeScheduledJob({ scheduleId, reason, jobScheduleId }: { scheduleId: string; reason: string; jobScheduleId?: string }): Promise<boolean> {
    const jobId = jobScheduleId ?? this.readMapping()[scheduleId];
    if (!jobId) return false;
    const answer = await this.deps.invoke('remove_job_from_schedule', { scheduledJobId: jobId, reason });
    if (answer !== JOB_REMOVED) return false;
    const mapping = this.readMapping();
    if (!Object.hasOwn(mapping, scheduleId)) return false;
    delete mapping[scheduleId];
    this.writeMapping(mapping);
    return true;
  }

  /**
   * Reconciles with a list read from the hub. One reconciliation runs at a time (the mapping is
   * written on the scheduler's answers); a list that arrives meanwhile waits, and only the newest
   * waiting list is reconciled.
   */
  reconcile(schedules: HubSchedule[]): Promise<void> {
    this.waiting = schedules;
    if (this.waitingDone) return this.waitingDone;
    const done = this.enqueue(async () => {
      const list = this.waiting;
      this.waiting = undefined;
      this.waitingDone = undefined;
      // A sign-out since dropped the list.
      if (list) await this.reconcileNow(list);
    });
    this.waitingDone = done;
    return done;
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    const next = this.queue.then(async () => {
      this.running = true;
      try {
        await step();
      } finally {
        this.running = false;
      }
    });
    this.queue = next.catch(() => undefined);
    return next;
  }

  get isReconciling(): boolean {
    return this.running;
  }

  private async reconcileNow(schedules: HubSchedule[]): Promise<void> {
    const { appLog } = this.deps;
    appLog.debug(`Reconciling scheduled runs for ${schedules.length} schedules`);
    const mapping = this.readMapping();
    const installationUuid = await this.deps.getInstallationUuid();
    if (installationUuid === undefined) {
      // Without this computer's id every job would look foreign and be withdrawn.
      appLog.warn('Could not reconcile scheduled runs: the installation id is not known');
      return;
    }
    const mine = (schedule: HubSchedule) => schedule.installationUuid === installationUuid;
    const byId = new Map(schedules.map((schedule) => [schedule.id, schedule]));

    const removals = Object.keys(mapping)
      .filter((id) => {
        const listed = byId.get(id);
        return !listed || !mine(listed);
      })
      .map((scheduleId) =>
        this.removeScheduledJob({ scheduleId, reason: 'Schedules are being reconciled.' }).catch((error: unknown) => {
          appLog.debug(`Error removing scheduled task: ${errorText(error)}`);
        }),
      );

    const now = this.now();
    const failed: string[] = [];
    for (const schedule of schedules) {
      if (Object.hasOwn(mapping, schedule.id) || !mine(schedule)) continue;
      const outdated = isOutdated(schedule, now);
      try {
        const definitions = await this.deps.fetchTaskDefinitions(schedule.projectId);
        if (definitions) await this.scheduleJob(schedule, definitions);
      } catch (error) {
        appLog.debug(`Error scheduling ${outdated ? 'outdated' : 'future'} task: ${errorText(error)}`);
        if (!outdated) failed.push(schedule.name);
      }
    }
    await Promise.all(removals);
    if (failed.length > 0) {
      const line = `There was a problem scheduling ${failed.join(', ')}.`;
      appLog.warn(line);
      this.deps.logger.warn(line);
    }
    const mapped = this.readMapping();
    this.deps.onMissingSchedules(
      schedules.filter((schedule) => !Object.hasOwn(mapped, schedule.id) && !isOutdated(schedule, now)).map((schedule) => schedule.id),
    );
  }

  /**
   * Sign-out: after the running reconciliation, withdraws every mapped job, then clears the
   * mapping, so no job fires for whoever signs in next and signing in again adds each once.
   */
  logout(): Promise<void> {
    this.waiting = undefined;
    return this.enqueue(async () => {
      const mapping = this.readMapping();
      await Promise.all(
        Object.entries(mapping).map(([scheduleId, jobId]) =>
          this.deps
            .invoke('remove_job_from_schedule', { scheduledJobId: jobId, reason: 'User signed out.' })
            .catch((error: unknown) => this.deps.appLog.warn(`Error removing scheduled task ${scheduleId}: ${errorText(error)}`)),
        ),
      );
      this.deps.storage.removeItem(MAPPING_KEY);
      this.deps.onMissingSchedules([]);
    });
  }

  /** A job fired. */
  async runScheduledTask(payload: ScheduledTaskPayload): Promise<void> {
    const { appLog } = this.deps;
    const podIdentifiers = parseJson<string[]>(payload.podIdentifiers, []);
    appLog.info(
      `Running scheduled task on datasets ${podIdentifiers.join(', ')} for project ${payload.projectId}, execute from ${payload.executeFromDate ?? 'not set'}, execute until ${payload.executeUntilDate ?? 'not set'}`,
    );
    const remove = async (reason: string) => {
      const answer = await this.deps
        .invoke('remove_job_from_schedule', { scheduledJobId: payload.scheduledJobId, reason })
        .catch((error: unknown) => errorText(error));
      appLog.info(`Result of removing job from schedule: ${answer}`);
    };

    if (this.readMapping()[payload.scheduleId] !== payload.scheduledJobId) {
      appLog.info(`Scheduled job ${payload.scheduledJobId} of schedule ${payload.scheduleId} is not mapped, not executing task.`);
      await remove('Job is not mapped to a current schedule.');
      return;
    }
    const now = this.now().getTime();
    const until = payload.executeUntilDate;
    if (until && now > new Date(until).getTime()) {
      appLog.info(`Task is past 'execute until date' (${until}), not executing task, removing it from schedule.`);
      await remove(`Task is past 'execute until date' (${until}),`);
      return;
    }
    const from = payload.executeFromDate;
    if (from && now < new Date(from).getTime()) {
      appLog.info(`Scheduled task not eligible to run: ${JSON.stringify(payload)}`);
      return;
    }
    appLog.info(`Starting scheduled task (${payload.scheduleId}).`);
    const projectName = await this.deps.fetchProjectName(payload.projectId);
    const definitions = parseJson<TaskDefinitionList | undefined>(payload.taskDefinition, undefined);
    const stored = parseJson<unknown>(payload.templateVariables, {});
    const templateVariables = reconcileTemplateVariables(isPlainObject(stored) ? stored : {}, definitions, appLog);
    const filters = parseJson<unknown>(payload.datasetFilters, {});
    const datasetFilters: DatasetFilter[] = objectToFilters(isPlainObject(filters) ? filters : {});
    await this.deps.startTask({
      podIdentifiers,
      projectId: payload.projectId,
      projectName,
      taskDefinitions: definitions,
      templateVariables,
      datasetFilters,
      taskName: payload.taskName,
      scheduleId: payload.scheduleId,
    });
  }
}
