import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SupervisorEvent, SupervisorState } from '../commands';
import type { ErrorLogToastOptions } from '../logReport/useLogReport';
import { createChannelDouble, type ChannelDouble } from '../testing/channel-double';
import type { OrchestratorReadiness } from './client';
import {
  BACKGROUND_ERROR_REPORTED_KEY,
  forwardBackgroundUpdates,
  LOST_TITLE,
  OrchestratorStatus,
  type StatusDeps,
} from './connectionStatus';

const OURS = 'launch-1';

interface Notice {
  id: string;
  kind: 'problem' | 'info' | 'success' | 'warning';
  title?: unknown;
  text?: unknown;
  options?: ErrorLogToastOptions;
  removed: boolean;
}

function harness({
  readiness = [] as (OrchestratorReadiness | (() => Promise<OrchestratorReadiness>))[],
  overrides = {} as Partial<StatusDeps>,
} = {}) {
  const channel: ChannelDouble = createChannelDouble();
  channel.setVerified(false);
  const lines: { level: string; line: string }[] = [];
  const loggerLines: { level: string; line: string }[] = [];
  const notices: Notice[] = [];
  const storage = new Map<string, string>();
  let supervisorHandler: ((event: unknown) => void) | undefined;
  let probes = 0;
  const identities: unknown[] = [];
  const log = (level: string) => (line: string) => void lines.push({ level, line });
  const add = (kind: Notice['kind'], title?: unknown, text?: unknown, options?: ErrorLogToastOptions) => {
    const id = `n${notices.length + 1}`;
    notices.push({ id, kind, title, text, options, removed: false });
    return id;
  };
  const deps: StatusDeps = {
    channel,
    expectedUuid: async () => OURS,
    readSupervisor: () => Promise.reject(new Error('no supervisor here')),
    onSupervisorEvent: (handler) => {
      supervisorHandler = handler;
      return () => (supervisorHandler = undefined);
    },
    probeReadiness: async () => {
      probes += 1;
      const next = readiness.length > 1 ? readiness.shift()! : readiness[0];
      if (!next) return { status: 'starting' };
      return typeof next === 'function' ? next() : next;
    },
    getHealth: async () => ({
      orchestrator_version: '9.1.0',
      installation_uuid: 'install-7',
      hardware_acceleration: 'none',
      orchestrator_pid: 1,
      orchestrator_memory: 1,
      pod_pid: null,
      pod_memory: null,
    }),
    setLoggerIdentity: (identity) => void identities.push(identity),
    appLog: { debug: log('debug'), info: log('info'), warn: log('warn'), error: log('error') },
    logger: { info: (line) => void loggerLines.push({ level: 'info', line }), warn: (line) => void loggerLines.push({ level: 'warn', line }) },
    notices: {
      problemReport: (options) => add('problem', options.title, options.toastBody, options),
      info: (title, text) => add('info', title, text),
      success: (title, text) => add('success', title, text),
      warning: (title, text) => add('warning', title, text),
      remove: (id) => {
        const notice = notices.find((n) => n.id === id);
        if (notice) notice.removed = true;
      },
    },
    installationUuid: () => 'install-7',
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    now: () => Date.now(),
    ...overrides,
  };
  const status = new OrchestratorStatus(deps);
  const settle = () => vi.advanceTimersByTimeAsync(0);
  const h = {
    channel,
    status,
    lines,
    loggerLines,
    notices,
    storage,
    identities,
    get probes() {
      return probes;
    },
    state: () => status.getSnapshot(),
    settle,
    shown: (kind?: Notice['kind']) => notices.filter((n) => !n.removed && (kind === undefined || n.kind === kind)),
    linesWith: (text: string) => lines.filter((l) => l.line.includes(text)),
    metadataSent: () => channel.emitted.filter((e) => e.event === 'metadata').length,
    async announce(uuid = OURS) {
      channel.deliver('orchestrator_metadata', { orchestrator_uuid: uuid });
      await settle();
    },
    async fail(times = 1, message = 'xhr poll error') {
      for (let i = 0; i < times; i += 1) channel.deliver('connect_error', { message });
      await settle();
    },
    async supervise(state: SupervisorState, extra: Partial<SupervisorEvent> = {}) {
      supervisorHandler?.({ state, attempts: 0, lastExit: null, ...extra });
      await settle();
    },
  };
  return h;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-27T10:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
});

describe('identity check', () => {
  it('asks for the identity at start and connects only on this run\'s id', async () => {
    const h = harness();
    h.status.start();
    await h.settle();
    expect(h.metadataSent()).toBe(1);
    expect(h.state()).toMatchObject({ orchestratorConnected: false, disconnectReason: '' });

    // Another orchestrator answers, again and again: never connected, never stopped, one line each.
    for (let i = 0; i < 3; i += 1) await h.announce('someone-else');
    expect(h.state().orchestratorConnected).toBe(false);
    expect(h.channel.isVerified()).toBe(false);
    expect(h.channel.connectCalls).toBe(0);
    expect(h.linesWith('Connected to an orchestrator that is older than the app (Expected launch-1 but found someone-else).')).toHaveLength(3);
    expect(h.channel.emit('modeller', { token: 'secret' })).toBe(false);

    await h.fail(2);
    await h.announce();
    expect(h.state()).toMatchObject({ orchestratorConnected: true, disconnectRetryCount: 0 });
    expect(h.channel.isVerified()).toBe(true);
    expect(h.linesWith('Found orchestrator (launch-1) started by this run of the app, or development server')).toEqual([
      { level: 'info', line: 'Found orchestrator (launch-1) started by this run of the app, or development server' },
    ]);
  });

  it('ignores an accepted answer that arrives after the connection went away', async () => {
    let answer!: (uuid: string) => void;
    const h = harness({ overrides: { expectedUuid: () => new Promise((resolve) => (answer = resolve)) } });
    h.status.start();
    h.channel.deliver('orchestrator_metadata', { orchestrator_uuid: OURS });
    h.channel.deliver('disconnect', 'transport close');
    answer(OURS);
    await h.settle();
    expect(h.state().orchestratorConnected).toBe(false);
    expect(h.channel.isVerified()).toBe(false);
  });

  it('attaches nothing while a launch is in progress and asks again once it is over', async () => {
    const h = harness();
    h.status.setLaunchProgress({ stage: 'downloading', progressPercentage: 40 });
    h.status.start();
    await h.settle();
    expect(h.channel.hasListeners('connect_error')).toBe(false);
    expect(h.metadataSent()).toBe(0);
    await h.fail(5);
    expect(h.state().disconnectRetryCount).toBe(0);

    h.status.setLaunchProgress({ stage: 'done', progressPercentage: 100 });
    expect(h.channel.hasListeners('connect_error')).toBe(true);
    expect(h.metadataSent()).toBe(1);
  });
});

describe('connection errors and the lost notice', () => {
  it('retries on its own while the client does, and reconnects by hand once it gave up', async () => {
    const h = harness();
    h.status.start();
    await h.settle();
    await h.fail(1, 'timeout');
    expect(h.lines.at(-1)).toEqual({ level: 'warn', line: "Can't connect to the orchestrator: timeout - Retrying shortly... (Attempt 1)" });
    expect(h.channel.connectCalls).toBe(0);
    h.channel.setActive(false);
    await h.fail(1, 'refused');
    expect(h.lines.at(-1)).toEqual({ level: 'error', line: "Can't connect to the orchestrator: refused - Manually reconnecting... (Attempt 2)" });
    expect(h.channel.connectCalls).toBe(1);
    expect(h.state().disconnectReason).toBe("Can't connect to the orchestrator: refused");
  });

  it.each([
    { when: 'never connected, unmanaged', supervisor: { status: 'unmanaged' } as SupervisorState, connectedFirst: false, threshold: 30 },
    { when: 'never connected, no supervisor event', supervisor: undefined, connectedFirst: false, threshold: 30 },
    { when: 'after a connection, unmanaged', supervisor: { status: 'unmanaged' } as SupervisorState, connectedFirst: true, threshold: 3 },
  ])('$when: one notice at exactly $threshold failures, none after', async ({ supervisor, connectedFirst, threshold }) => {
    const h = harness();
    h.status.start();
    if (supervisor) await h.supervise(supervisor);
    if (connectedFirst) {
      await h.announce();
      h.channel.deliver('disconnect', 'transport close');
    }
    await h.fail(threshold - 1);
    expect(h.shown('problem')).toHaveLength(0);
    expect(h.state().orchestratorLost).toBe(false);
    await h.fail(1);
    expect(h.shown('problem')).toHaveLength(1);
    expect(h.shown('problem')[0]?.options).toMatchObject({
      errorMessage: LOST_TITLE,
      title: LOST_TITLE,
      toastBody:
        'You may continue using the application, but some features will be disabled. Restarting the application may resolve the issue.',
      installationUuid: 'install-7',
      toastDuration: 0,
      showRestartButton: true,
    });
    expect(h.state()).toMatchObject({ orchestratorLost: true, orchestratorDisconnectedAfterMaxRetries: true });
    await h.fail(1);
    expect(h.notices.filter((n) => n.kind === 'problem')).toHaveLength(1);
  });

  it('a managed supervisor that relaunches suppresses the notice and never counts as lost', async () => {
    const h = harness();
    h.status.start();
    await h.supervise({ status: 'running', pid: 4 });
    await h.announce();
    h.channel.deliver('disconnect', 'transport close');
    await h.supervise({ status: 'relaunching', attempt: 1, inSecs: 2, reason: 'crash' });
    await h.fail(5);
    expect(h.shown('problem')).toHaveLength(0);
    expect(h.state()).toMatchObject({ orchestratorLost: false, disconnectRetryCount: 5, orchestratorDisconnectedAfterMaxRetries: true });
  });

  it('back after the lost notice: asks for the identity, and only this run\'s id reconnects', async () => {
    const h = harness();
    h.status.start();
    await h.announce();
    h.channel.deliver('disconnect', 'transport close');
    await h.fail(3);
    const lost = h.shown('problem');
    expect(lost).toHaveLength(1);

    const asked = h.metadataSent();
    h.channel.deliver('connect');
    await h.settle();
    expect(h.metadataSent()).toBeGreaterThan(asked);
    expect(h.state().orchestratorConnected).toBe(false);
    expect(h.shown('success')).toHaveLength(0);

    await h.announce('someone-else');
    expect(h.state().orchestratorConnected).toBe(false);
    expect(lost[0]?.removed).toBe(false);

    await h.announce();
    expect(h.state()).toMatchObject({ orchestratorConnected: true, disconnectRetryCount: 0, orchestratorLost: false });
    expect(lost[0]?.removed).toBe(true);
    expect(h.shown('success').map((n) => [n.title, n.text])).toEqual([['Reconnected to the orchestrator', 'Full functionality has been restored.']]);
  });
});

describe('readiness', () => {
  it('ten minutes of migrating never turn into the start-up error; five minutes of starting after it do', async () => {
    const answers: OrchestratorReadiness[] = [];
    // One answer every 2 s: migrating from 0 s to 600 s, then starting.
    for (let i = 0; i <= 300; i += 1) answers.push({ status: 'migrating' });
    answers.push({ status: 'starting', reason: 'connection refused' });
    const h = harness({ readiness: answers });
    h.status.start();
    await h.announce();
    expect(h.state().orchestratorMigrating).toBe(true);
    expect(h.shown('info').map((n) => n.title)).toEqual(['Encrypting local data']);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(h.state()).toMatchObject({ orchestratorMigrating: true, orchestratorReady: false });
    expect(h.state().orchestratorStartupError).toBeUndefined();
    expect(h.linesWith('Orchestrator is encrypting its caches')).toHaveLength(1);

    // The answer at 602 s leaves migrating; the limit counts from the last migrating one (600 s).
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.linesWith('Orchestrator finished encrypting its caches after 602000ms')).toHaveLength(1);
    expect(h.shown('info')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(296_000);
    expect(h.state().orchestratorStartupError).toBeUndefined();
    await vi.advanceTimersByTimeAsync(2_000);
    const limit = 'The orchestrator did not finish starting within 5 minutes (connection refused)';
    expect(h.state().orchestratorStartupError).toBe(limit);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.lines.filter((l) => l.line === limit && l.level === 'error')).toHaveLength(1);
  });

  it('ready stops polling, logs the time and hands the orchestrator identity to the logger', async () => {
    const h = harness({ readiness: [{ status: 'starting' }, { status: 'starting' }, { status: 'ready', version: '9.1.0' }] });
    h.status.start();
    await h.announce();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(h.state()).toMatchObject({ orchestratorReady: true, orchestratorVersion: '9.1.0' });
    expect(h.linesWith('Orchestrator ready 4000ms after connecting')).toHaveLength(1);
    expect(h.identities).toEqual([{ sdkVersion: '9.1.0', computeInstanceId: 'install-7' }]);
    const probes = h.probes;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(h.probes).toBe(probes);
  });

  it('an error answer stops polling and shows while connected only', async () => {
    const h = harness({ readiness: [{ status: 'error', error: 'no SDK' }] });
    h.status.start();
    await h.announce();
    expect(h.state().orchestratorStartupError).toBe('no SDK');
    expect(h.linesWith('Orchestrator failed to start: no SDK')).toHaveLength(1);
    h.channel.deliver('disconnect', 'transport close');
    expect(h.state().orchestratorStartupError).toBeUndefined();
  });

  it('polls never overlap, and a disconnection cancels the poll and drops a late answer', async () => {
    let release!: (r: OrchestratorReadiness) => void;
    const slow = () => new Promise<OrchestratorReadiness>((resolve) => (release = resolve));
    const h = harness({ readiness: [slow, { status: 'ready' }] });
    h.status.start();
    await h.announce();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.probes).toBe(1);
    release({ status: 'starting' });
    await vi.advanceTimersByTimeAsync(1_999);
    expect(h.probes).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.probes).toBe(2);

    const late = harness({ readiness: [slow] });
    late.status.start();
    await late.announce();
    late.channel.deliver('disconnect', 'transport close');
    release({ status: 'ready', version: '1' });
    await late.settle();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(late.state()).toMatchObject({ orchestratorConnected: false, orchestratorReady: false });
    expect(late.probes).toBe(1);
  });
});

describe('failures reported over the channel', () => {
  const failure = (overrides: Record<string, unknown> = {}) => ({
    project_id: 'p1',
    datasource_name: 'ds',
    trigger: 'schedule',
    exception_type: 'ValueError',
    error_message: 'bad value',
    error_code: 'task_failed',
    ...overrides,
  });

  it('two background-run failures within an hour give two lines and one notice; unreachable never counts', async () => {
    const h = harness();
    h.status.start();
    h.channel.deliver('background_run_error', failure({ error_code: 'datasource_unreachable', error_message: 'db down' }));
    expect(h.lines.at(-1)).toEqual({ level: 'warn', line: 'Background runs paused for project p1 (datasource ds): db down' });
    expect(h.shown('warning').map((n) => [n.title, n.text])).toEqual([['Background runs paused', 'db down']]);
    expect(h.storage.has(BACKGROUND_ERROR_REPORTED_KEY)).toBe(false);

    h.channel.deliver('background_run_error', failure());
    await vi.advanceTimersByTimeAsync(3_599_999);
    h.channel.deliver('background_run_error', failure({ error_message: 'x'.repeat(500) }));
    const lines = h.linesWith('Background run failed for project p1 (datasource ds, trigger schedule): ValueError: ');
    expect(lines).toHaveLength(2);
    expect(lines[1]?.line.endsWith(`ValueError: ${'x'.repeat(300)}`)).toBe(true);
    expect(h.shown('problem')).toHaveLength(1);
    expect(h.shown('problem')[0]?.options).toMatchObject({
      errorMessage: 'Background run failed: ValueError: bad value',
      title: 'A background task failed',
      toastBody: 'bad value',
      installationUuid: 'install-7',
      sendLogsAutomatically: true,
    });
    expect(h.storage.get(BACKGROUND_ERROR_REPORTED_KEY)).toBe(String(Date.parse('2026-12-27T10:00:00Z')));

    await vi.advanceTimersByTimeAsync(1);
    h.channel.deliver('background_run_error', failure({ error_message: 'y'.repeat(400) }));
    expect(h.shown('problem')).toHaveLength(2);
    expect(h.shown('problem')[1]?.options?.toastBody).toBe('y'.repeat(300));
  });

  it('a process that failed to start is logged and reported with the logs sent', async () => {
    const h = harness();
    h.status.start();
    h.channel.deliver('process_spawn_error', { process_type: 'pod', process_name: 'worker', attempts: 3, error_message: 'ENOENT' });
    expect(h.lines.at(-1)).toEqual({ level: 'error', line: 'Process spawn error: pod (worker) failed after 3 attempts: ENOENT' });
    expect(h.shown('problem')[0]?.options).toMatchObject({
      errorMessage: 'Subprocess failed to start.',
      title: 'System error occurred',
      showRestartButton: true,
      sendLogsAutomatically: true,
      installationUuid: 'install-7',
    });
  });
});

describe('supervisor notices', () => {
  it('one restart notice per attempt, then "restarted" once the identity is accepted again', async () => {
    const h = harness();
    h.status.start();
    await h.supervise({ status: 'running', pid: 4 });
    await h.announce();
    h.channel.deliver('disconnect', 'transport close');
    const exit = { pid: 4, exitCode: 1, signal: null, uptimeSecs: 3, causedBy: null, description: 'exited with code 1' };
    await h.supervise({ status: 'relaunching', attempt: 1, inSecs: 1, reason: 'crash' }, { lastExit: exit, attempts: 1 });
    await h.supervise({ status: 'relaunching', attempt: 1, inSecs: 0, reason: 'crash' }, { lastExit: exit, attempts: 1 });
    expect(h.shown('info').map((n) => [n.title, n.text])).toEqual([
      ['Restarting the orchestrator', 'Attempt 1 of 3. Background and scheduled runs will resume when it is back.'],
    ]);
    expect(h.loggerLines.at(-1)?.level).toBe('warn');
    await h.supervise({ status: 'relaunching', attempt: 2, inSecs: 2, reason: 'crash' }, { lastExit: exit, attempts: 2 });
    expect(h.shown('info').map((n) => n.text)).toEqual(['Attempt 2 of 3. Background and scheduled runs will resume when it is back.']);

    await h.supervise({ status: 'starting' }, { lastExit: exit });
    await h.fail(4);
    expect(h.shown('problem')).toHaveLength(0);
    await h.supervise({ status: 'running', pid: 9 }, { lastExit: exit });
    expect(h.loggerLines.at(-1)).toEqual({ level: 'info', line: `Orchestrator supervisor: ${JSON.stringify({ state: { status: 'running', pid: 9 }, attempts: 0, lastExit: exit })}` });
    expect(h.shown('success')).toHaveLength(0);
    await h.announce();
    expect(h.shown('info')).toHaveLength(0);
    expect(h.shown('success').map((n) => [n.title, n.text])).toEqual([['The orchestrator has been restarted', 'Background and scheduled runs will resume.']]);
  });

  it('a restart without notice (starting after running) suppresses the lost notice until the identity is back', async () => {
    const h = harness();
    h.status.start();
    await h.supervise({ status: 'running', pid: 4 });
    await h.announce();
    h.channel.deliver('disconnect', 'transport close');
    await h.supervise({ status: 'starting' });
    await h.supervise({ status: 'running', pid: 5 });
    await h.fail(3);
    expect(h.shown('problem')).toHaveLength(0);
    await h.announce();
    expect(h.shown('success')).toHaveLength(0);
  });

  it('the crash notice shows once per stretch of stops', async () => {
    const h = harness();
    h.status.start();
    await h.supervise({ status: 'relaunching', attempt: 3, inSecs: 4, reason: 'crash' });
    const stopped: SupervisorState = { status: 'stopped', attempts: 3, relaunchEnabled: true };
    await h.supervise(stopped);
    await h.supervise(stopped);
    expect(h.shown('info')).toHaveLength(0);
    const crash = h.shown('problem');
    expect(crash).toHaveLength(1);
    expect(crash[0]?.options).toMatchObject({
      errorMessage: 'The orchestrator stopped 3 times in a row',
      title: 'The orchestrator keeps crashing',
      toastBody:
        'It stopped unexpectedly 3 times in a row, so the app has stopped restarting it. Scheduled and background runs will not run until the orchestrator is restarted — restart the app to try again.',
      toastDuration: 0,
      showRestartButton: true,
      sendLogsAutomatically: true,
    });
    // Stopped with relaunching off is no crash; a new stretch after another status is.
    await h.supervise({ status: 'starting' });
    await h.supervise({ status: 'stopped', attempts: 1, relaunchEnabled: false });
    expect(h.notices.filter((n) => n.kind === 'problem')).toHaveLength(1);
    await h.supervise({ status: 'starting' });
    await h.supervise(stopped);
    expect(h.notices.filter((n) => n.kind === 'problem')).toHaveLength(2);
  });

  it('the state read at start is used unless an event came first; a failed read is logged', async () => {
    const h = harness({ overrides: { readSupervisor: async () => ({ state: { status: 'unmanaged' }, attempts: 0, lastExit: null }) } });
    h.status.start();
    await h.settle();
    expect(h.state().supervisor?.state.status).toBe('unmanaged');

    const other = harness();
    other.status.start();
    await other.settle();
    expect(other.linesWith('Could not read the supervisor state: no supervisor here')).toHaveLength(1);
    await other.supervise({ status: 'running', pid: 3 });
    await other.supervise({ state: 'not an event' } as unknown as SupervisorState);
    expect(other.state().supervisor?.state).toEqual({ status: 'running', pid: 3 });
  });
});

describe('background updates switch', () => {
  it.each([
    [true, true],
    ['true', false],
    [undefined, false],
    [1, false],
  ])('flag %j switches them %j', async (flag, enabled) => {
    const calls: boolean[] = [];
    await forwardBackgroundUpdates(flag, async (on) => void calls.push(on), { warn: () => undefined });
    expect(calls).toEqual([enabled]);
  });

  it('logs a refused switch with its direction', async () => {
    const warned: string[] = [];
    await forwardBackgroundUpdates(false, () => Promise.reject('no handle'), { warn: (l) => void warned.push(l) });
    expect(warned).toEqual(['Could not switch orchestrator background updates off: no handle']);
  });
});
