import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../bridge';
import { installBridgeDouble, type BridgeDouble } from '../testing/bridge-double';
import type { StartTaskArgs } from '../tasks/startTask';
import {
  fetchAllSchedules,
  MAPPING_KEY,
  ScheduleReconciler,
  type HubSchedule,
  type ReconcilerDeps,
  type ScheduledTaskPayload,
} from './reconcile';

const NOW = new Date('2026-06-10T08:00:00Z');
const HERE = 'inst-here';
const DEFINITIONS = { results: [{ definition: { template: { epochs: { default: 3 }, label: { default: null } } } }] };

const schedule = (id: string, extra: Partial<HubSchedule> = {}): HubSchedule => ({
  id,
  projectId: 'proj-1',
  name: `Schedule ${id}`,
  targetPods: [{ podIdentifier: 'ann/scans' }, { podOwner: 'bob', name: 'notes' }],
  taskVariables: { epochs: 5 },
  installationUuid: HERE,
  cronExpression: '0 30 9 ? * WED',
  runFrom: '2026-06-01T09:30:00.000Z',
  runUntil: null,
  ...extra,
});

/** The program's scheduler: job ids in order, removals answered "Job removed." unless told otherwise. */
function recordingScheduler(bridge: BridgeDouble, options: { delayMs?: number } = {}) {
  let next = 1;
  const jobs = new Map<string, Record<string, unknown>>();
  let removeAnswer = 'Job removed.';
  const later = <T,>(value: () => T) =>
    options.delayMs ? new Promise<T>((resolve) => setTimeout(() => resolve(value()), options.delayMs)) : value();
  const add = (args: Record<string, unknown>) =>
    later(() => {
      const id = `job-${next++}`;
      jobs.set(id, args);
      return id;
    });
  bridge.handle('add_recurring_job_to_schedule', add);
  bridge.handle('add_single_run_job_to_schedule', add);
  bridge.handle('remove_job_from_schedule', (args) =>
    later(() => {
      if (removeAnswer === 'Job removed.') jobs.delete(String(args.scheduledJobId));
      return removeAnswer;
    }),
  );
  return {
    jobs,
    answerRemovalsWith: (answer: string) => void (removeAnswer = answer),
    calls: (command: string) => bridge.calls.filter((call) => call.command === command).map((call) => call.args),
  };
}

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

function setup(options: { delayMs?: number } = {}) {
  const scheduler = recordingScheduler(bridge, options);
  const storage = memoryStorage();
  const missing: string[][] = [];
  const started: StartTaskArgs[] = [];
  const lines: string[] = [];
  const deps: ReconcilerDeps = {
    invoke: (command, args) => invoke(command as 'remove_job_from_schedule', args as never) as never,
    storage,
    getInstallationUuid: async () => HERE,
    fetchTaskDefinitions: vi.fn(async () => DEFINITIONS),
    fetchProjectName: async () => 'Scans project',
    startTask: async (args) => void started.push(args),
    appLog: { debug: (l) => lines.push(l), info: (l) => lines.push(l), warn: (l) => lines.push(l) },
    logger: { warn: (l) => lines.push(`logger: ${l}`) },
    onMissingSchedules: (ids) => missing.push(ids),
    now: () => NOW,
  };
  const reconciler = new ScheduleReconciler(deps);
  return { reconciler, scheduler, storage, missing, started, lines, deps, mapping: () => reconciler.readMapping() };
}

let bridge: BridgeDouble;
beforeEach(() => {
  bridge = installBridgeDouble();
});
afterEach(() => {
  bridge.restore();
  vi.useRealTimers();
});

describe('handing schedules over', () => {
  it('hands a recurring and a one-shot schedule over with their texts and maps the jobs', async () => {
    const t = setup();
    const once = schedule('s2', { cronExpression: null, runFrom: '2026-06-11T10:00:00.000Z', datasetFilters: { age: 40 } });
    await t.reconciler.reconcile([schedule('s1', { runUntil: '2026-07-01T21:59:59.999Z' }), once]);
    expect(t.scheduler.calls('add_recurring_job_to_schedule')).toEqual([
      {
        projectId: 'proj-1',
        podIdentifiers: '["ann/scans","bob/notes"]',
        templateVariables: '{"epochs":5}',
        datasetFilters: '{}',
        taskDefinition: JSON.stringify(DEFINITIONS),
        taskName: 'Schedule s1',
        scheduleId: 's1',
        cron: '0 30 9 ? * WED',
        executeFromDate: '2026-06-01T09:30:00.000Z',
        executeUntilDate: '2026-07-01T21:59:59.999Z',
      },
    ]);
    expect(t.scheduler.calls('add_single_run_job_to_schedule')).toEqual([
      expect.objectContaining({ executeAtDate: '2026-06-11T10:00:00.000Z', datasetFilters: '{"age":40}', scheduleId: 's2' }),
    ]);
    expect(t.mapping()).toEqual({ s1: 'job-1', s2: 'job-2' });
    expect(t.missing.at(-1)).toEqual([]);
  });

  it("withdraws a mapped schedule now reported for another installation, and one that is gone; leaves others' alone", async () => {
    const t = setup();
    await t.reconciler.reconcile([schedule('s1'), schedule('s2'), schedule('s3')]);
    await t.reconciler.reconcile([schedule('s1', { installationUuid: 'inst-other' }), schedule('s3'), schedule('s4', { installationUuid: 'inst-other' })]);
    expect(t.scheduler.calls('remove_job_from_schedule')).toEqual([
      { scheduledJobId: 'job-1', reason: 'Schedules are being reconciled.' },
      { scheduledJobId: 'job-2', reason: 'Schedules are being reconciled.' },
    ]);
    expect(t.mapping()).toEqual({ s3: 'job-3' });
    expect(t.scheduler.calls('add_recurring_job_to_schedule')).toHaveLength(3);
    // Schedules of another installation are not this computer's to miss.
    expect(t.missing.at(-1)).toEqual(['s1', 's4']);
  });

  it('never hands an outdated one-shot over nor lists it as missing; a failed future one is missing and warned', async () => {
    const t = setup();
    bridge.handle('add_single_run_job_to_schedule', () => {
      throw 'Unable to add job';
    });
    await t.reconciler.reconcile([
      schedule('old', { cronExpression: null, runFrom: '2026-06-09T10:00:00.000Z' }),
      schedule('soon', { cronExpression: null, runFrom: '2026-06-11T10:00:00.000Z' }),
    ]);
    expect(t.mapping()).toEqual({});
    expect(t.missing.at(-1)).toEqual(['soon']);
    expect(t.lines).toEqual(
      expect.arrayContaining([
        'Error scheduling outdated task: Unable to add job',
        'Error scheduling future task: Unable to add job',
        'There was a problem scheduling Schedule soon.',
        'logger: There was a problem scheduling Schedule soon.',
      ]),
    );
  });

  it('leaves the jobs alone when the installation id cannot be read', async () => {
    const t = setup();
    await t.reconciler.reconcile([schedule('s1')]);
    t.deps.getInstallationUuid = async () => undefined;
    await t.reconciler.reconcile([schedule('s1'), schedule('s2')]);
    expect(t.scheduler.calls('remove_job_from_schedule')).toEqual([]);
    expect(t.mapping()).toEqual({ s1: 'job-1' });
  });

  it('keeps the mapping entry when the scheduler does not answer "Job removed."', async () => {
    const t = setup();
    await t.reconciler.reconcile([schedule('s1')]);
    t.scheduler.answerRemovalsWith('Job not found.');
    await expect(t.reconciler.removeScheduledJob({ scheduleId: 's1', reason: 'User removed schedule.' })).resolves.toBe(false);
    expect(t.mapping()).toEqual({ s1: 'job-1' });
    t.scheduler.answerRemovalsWith('Job removed.');
    await expect(t.reconciler.removeScheduledJob({ scheduleId: 's1', reason: 'User removed schedule.' })).resolves.toBe(true);
    expect(t.mapping()).toEqual({});
  });

  it('reads every page of the upcoming schedules: 120 over three pages are all handed over', async () => {
    const t = setup();
    const hub = Array.from({ length: 120 }, (_, i) => schedule(`s${i}`));
    const paths: string[] = [];
    const list = await fetchAllSchedules(async (path) => {
      paths.push(path);
      const offset = Number(new URL(path, 'https://hub.test').searchParams.get('offset'));
      return { results: hub.slice(offset, offset + 50) };
    });
    expect(paths).toEqual([
      '/api/schedules?upcoming=true&limit=50&offset=0',
      '/api/schedules?upcoming=true&limit=50&offset=50',
      '/api/schedules?upcoming=true&limit=50&offset=100',
    ]);
    await t.reconciler.reconcile(list);
    expect(Object.keys(t.mapping())).toHaveLength(120);
    expect(t.scheduler.jobs.size).toBe(120);
  });

  it('adds each schedule once when reads overlap, reconciling the newest list after the running one', async () => {
    vi.useFakeTimers();
    const t = setup({ delayMs: 100 });
    const first = t.reconciler.reconcile([schedule('s1')]);
    await vi.advanceTimersByTimeAsync(10);
    const second = t.reconciler.reconcile([schedule('s1'), schedule('s2')]);
    const third = t.reconciler.reconcile([schedule('s1'), schedule('s2'), schedule('s3')]);
    await vi.advanceTimersByTimeAsync(1000);
    await Promise.all([first, second, third]);
    expect(t.scheduler.calls('add_recurring_job_to_schedule').map((args) => args.scheduleId)).toEqual(['s1', 's2', 's3']);
    expect(t.scheduler.calls('remove_job_from_schedule')).toEqual([]);
    expect(t.mapping()).toEqual({ s1: 'job-1', s2: 'job-2', s3: 'job-3' });
  });

  it('withdraws every mapped job on sign-out, then clears the mapping; signing in again adds each once', async () => {
    const t = setup();
    await t.reconciler.reconcile([schedule('s1'), schedule('s2')]);
    t.scheduler.answerRemovalsWith('Job not found.');
    await t.reconciler.logout();
    expect(t.scheduler.calls('remove_job_from_schedule').map((args) => args.scheduledJobId)).toEqual(['job-1', 'job-2']);
    expect(t.storage.getItem(MAPPING_KEY)).toBeNull();
    t.scheduler.answerRemovalsWith('Job removed.');
    await t.reconciler.reconcile([schedule('s1'), schedule('s2')]);
    expect(t.mapping()).toEqual({ s1: 'job-3', s2: 'job-4' });
  });
});

describe('a job fires', () => {
  const payload = (extra: Partial<ScheduledTaskPayload> = {}): ScheduledTaskPayload => ({
    scheduledJobId: 'job-1',
    projectId: 'proj-1',
    templateVariables: JSON.stringify({ epochs: 'five', label: 'x', gone: 1 }),
    podIdentifiers: '["ann/scans"]',
    taskName: 'Weekly scan',
    scheduleId: 's1',
    taskDefinition: JSON.stringify(DEFINITIONS),
    executeFromDate: '2026-06-01T09:30:00.000Z',
    executeUntilDate: null,
    datasetFilters: '{"age":40}',
    ...extra,
  });

  async function mapped() {
    const t = setup();
    await t.reconciler.reconcile([schedule('s1')]);
    return t;
  }

  it('starts the run with reconciled variables, the project name, the filters and the schedule id', async () => {
    const t = await mapped();
    await t.reconciler.runScheduledTask(payload());
    expect(t.started).toEqual([
      {
        podIdentifiers: ['ann/scans'],
        projectId: 'proj-1',
        projectName: 'Scans project',
        taskDefinitions: DEFINITIONS,
        // The text for a number default is dropped, so the run takes the default.
        templateVariables: { label: 'x' },
        datasetFilters: [{ filter_type: 'age', value: 40 }],
        taskName: 'Weekly scan',
        scheduleId: 's1',
      },
    ]);
    expect(t.lines).toContain('Starting scheduled task (s1).');
  });

  it.each([
    {
      name: 'past its until date removes itself',
      payload: { executeUntilDate: '2026-06-09T00:00:00.000Z' },
      reason: "Task is past 'execute until date' (2026-06-09T00:00:00.000Z),",
    },
    { name: 'not mapped to its schedule is removed', payload: { scheduledJobId: 'job-stale' }, reason: 'Job is not mapped to a current schedule.' },
    { name: 'before its from date waits', payload: { executeFromDate: '2026-06-11T00:00:00.000Z' }, reason: undefined },
  ])('a job $name and starts nothing', async ({ payload: extra, reason }) => {
    const t = await mapped();
    await t.reconciler.runScheduledTask(payload(extra));
    expect(t.started).toEqual([]);
    const removals = t.scheduler.calls('remove_job_from_schedule');
    expect(removals).toEqual(reason ? [{ scheduledJobId: extra.scheduledJobId ?? 'job-1', reason }] : []);
  });

  it('keeps the stored variables when the definition list does not hold exactly one entry', async () => {
    const t = await mapped();
    const two = { results: [DEFINITIONS.results[0], DEFINITIONS.results[0]] };
    await t.reconciler.runScheduledTask(payload({ taskDefinition: JSON.stringify(two) }));
    expect(t.started[0]?.templateVariables).toEqual({ epochs: 'five', label: 'x', gone: 1 });
    expect(t.lines.some((line) => line.startsWith("Can't update outdated scheduled task template variables when taskDefinitionResults = "))).toBe(true);
  });
});
