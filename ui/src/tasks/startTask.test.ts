import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createChannelDouble, type ChannelDouble } from '../testing/channel-double';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import type { HubCaller } from './hub';
import { getLocalStorageTemplateVariablesFromTask } from './runParameters';
import { startTask, type StartTaskArgs, type TaskStartDeps } from './startTask';
import type { TaskStatus } from './taskStatus';

const LOCAL = '/home/test/.local/share/com.corvanta.desktop';
const EXPIRY = new Date('2027-01-01T10:00:00.000Z');
const NOW = new Date('2026-12-27T03:00:00.000Z');

let plugins: PluginDoubles;
let channel: ChannelDouble;

beforeEach(() => {
  plugins = installPluginDoubles();
  channel = createChannelDouble();
});
afterEach(() => plugins.restore());

const taskForm = {
  template: {
    threshold: { label: 'Threshold', type: 'number', default: 0.2 },
    task_filters: { label: 'Filters', type: { task_filters: { filter_types: ['AGE'] } } },
  },
  task: {
    protocol: { name: 'corvanta.InferenceAndCsvReport' },
    algorithm: [{ name: 'corvanta.ModelInference', arguments: { threshold: '{{ threshold }}', label: 't={{threshold}}' } }],
    data_structure: { table_config: { table: 'x' }, filter: '{{ task_filters }}' },
  },
};

function setup(overrides: Partial<TaskStartDeps> = {}, hubAnswer?: Awaited<ReturnType<HubCaller>>) {
  const calls = { loading: [] as boolean[], errors: [] as (string | undefined)[], notices: [] as string[], dispatched: [] as unknown[], resets: 0, ensured: 0 };
  const hub = vi.fn(async () => hubAnswer ?? { ok: true, status: 200, data: {} });
  const deps: TaskStartDeps = {
    taskStatus: {},
    resetTaskEvents: () => void (calls.resets += 1),
    dispatchTaskStatus: (event) => void calls.dispatched.push(event),
    channel,
    hub: hub as unknown as HubCaller,
    username: 'ann',
    sub: 'auth0|user-1',
    token: 'access-token',
    tokenExpiry: EXPIRY,
    localPod: { localDatasetNames: ['retina'], ensureLocalPodIsRunning: async () => void (calls.ensured += 1) },
    persistTaskRunMetadata: false,
    showErrorNotice: (text) => void calls.notices.push(text),
    setLoading: (value) => void calls.loading.push(value),
    setError: (value) => void calls.errors.push(value),
    setResponse: () => undefined,
    notificationPermission: { isPermissionGranted: async () => true, requestPermission: async () => 'granted' },
    resolveResource: async (path) => `/opt/corvanta/resources/${path}`,
    now: () => NOW,
    ...overrides,
  };
  return { deps, calls, hub };
}

const args = (extra: Partial<StartTaskArgs> = {}): StartTaskArgs => ({
  podIdentifiers: ['ann/retina'],
  projectId: 'proj-1',
  projectName: 'Study',
  taskDefinitions: { results: [{ definition: { task: {} } }, { definition: taskForm }] },
  templateVariables: { threshold: 0.5 },
  datasetFilters: [{ filter_type: 'AGE', value: [18, 65] }],
  taskName: 'Run 1',
  ...extra,
});

const logLines = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  return plugins.logs.map((l) => l.message);
};

const expectedRequest = {
  template: undefined,
  pods: { identifiers: ['ann/retina'] },
  modeller: { username: 'ann', identity_verification_method: 'key-based' },
  project_id: 'proj-1',
  message_service: { use_local_storage: true },
  task: {
    protocol: { name: 'corvanta.InferenceAndCsvReport' },
    algorithm: [{ name: 'corvanta.ModelInference', arguments: { threshold: 0.5, label: 't=0.5' } }],
    data_structure: { table_config: { table: 'retina' }, filter: [{ filter_type: 'AGE', value: [18, 65] }] },
    primary_results_path: `${LOCAL}/task-results/proj-1/project-reports`,
  },
};

describe('startTask on the local orchestrator', () => {
  it.each([
    ['flag off: four arguments', false, [expectedRequest, 'proj-1', 'access-token', '2027-01-01T10:00:00.000Z']],
    ['flag on: the run metadata as fifth', true, [expectedRequest, 'proj-1', 'access-token', '2027-01-01T10:00:00.000Z',
      { templateVariables: { threshold: 0.5 }, datasetFilters: { AGE: [18, 65] } }]],
  ])('sends "modeller" with %s', async (_name, flag, expected) => {
    const { deps, calls } = setup({ persistTaskRunMetadata: flag });
    await expect(startTask(args(), deps)).resolves.toEqual({ success: true });
    expect(channel.emitted).toHaveLength(1);
    expect(channel.emitted[0]!.event).toBe('modeller');
    expect(JSON.parse(JSON.stringify(channel.emitted[0]!.args))).toEqual(JSON.parse(JSON.stringify(expected)));
    expect(calls.resets).toBe(1);
    expect(calls.ensured).toBe(1);
    expect(calls.loading).toEqual([true, false]);
    expect(calls.dispatched).toEqual([]);
    expect(plugins.dirs.has(`${LOCAL}/task-results/proj-1/project-reports`)).toBe(true);
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'ann', projectId: 'proj-1', taskId: 'inProgress' })).toEqual({
      name: 'Run 1', templateVariables: { threshold: 0.5 }, podIdentifiers: ['ann/retina'], createdAt: NOW.toISOString(), datasetFilters: { AGE: [18, 65] },
    });
    const lines = await logLines();
    expect(lines).toContain('Dataset is local - Ensuring local pod is running for ann/retina');
    expect(lines.some((l) => l.startsWith('Emit start task with config: {\n  "task": {\n    "protocol"'))).toBe(true);
  });

  it('treats a dataset of another owner as remote: no pod start, no local storage', async () => {
    const { deps, calls } = setup();
    await startTask(args({ podIdentifiers: ['bob/retina'], templateVariables: undefined, datasetFilters: undefined }), deps);
    const [request] = channel.emitted[0]!.args as [Record<string, unknown>];
    expect(calls.ensured).toBe(0);
    expect(request).not.toHaveProperty('message_service');
    // Without variables the template is dropped and its references stay as written.
    expect(request).not.toHaveProperty('template');
    expect((request.task as { data_structure: unknown }).data_structure).toEqual({ table_config: { table: 'retina' }, filter: [] });
    expect(await logLines()).toContain('Got template definition in the task but no template variables were provided');
  });

  it('warns about variables the template does not declare and ones not given', async () => {
    const { deps } = setup();
    await startTask(args({ templateVariables: { other: 1, task_filters: [] } }), deps);
    expect(await logLines()).toContain('Template variable mismatch detected. Extra keys (ignored): ["other"], Missing keys (will use defaults): ["threshold"]');
    const [request] = channel.emitted[0]!.args as [{ task: { algorithm: { arguments: unknown }[] } }];
    expect(request.task.algorithm[0]!.arguments).toEqual({ threshold: 0.2, label: 't=0.2' });
  });

  it.each(['', 'scheduled '])('refuses a %sstart while another run is running and changes nothing', async (prefix) => {
    const running: TaskStatus = { status: 'running', projectId: 'other' };
    const { deps, calls } = setup({ taskStatus: running });
    await expect(startTask(args({ scheduleId: prefix ? 's1' : undefined }), deps)).resolves.toBeUndefined();
    const line = `Could not start ${prefix}task Run 1, as there is a different task already running.`;
    expect(calls.notices).toEqual([line]);
    expect(calls).toMatchObject({ loading: [], errors: [], dispatched: [], resets: 0, ensured: 0 });
    expect(channel.emitted).toEqual([]);
    expect(localStorage.length).toBe(0);
    expect(await logLines()).toContain(line);
  });

  it.each<[string, Partial<TaskStartDeps>, Partial<StartTaskArgs>, string]>([
    ['no task-definition list', {}, { taskDefinitions: null }, 'could not fetch task definition for project: proj-1'],
    ['no definition', {}, { taskDefinitions: { results: [] } }, "This project doesn't have a task to run"],
    ['a pod error', { localPod: { localDatasetNames: [], localPodError: 'pod broke', ensureLocalPodIsRunning: async () => undefined } }, {}, 'pod broke'],
    ['no access token', { token: undefined }, {}, 'Could not start task'],
    ['a value of the wrong type', {}, { templateVariables: { threshold: 'high' } },
      'Found unexpected value type string for NumberDefinition template variable - expected number'],
    ['an unsafe project id', {}, { projectId: '../../pod-config' }, 'The project id \'../../pod-config\' may hold only letters, digits, "_" and "-"'],
    ['a dataset name with a backquote in a query', {}, {
      podIdentifiers: ['bob/a`b'],
      taskDefinitions: { results: [{ definition: { task: { algorithm: { name: 'corvanta.SqlQuery', arguments: { query: 'SELECT * FROM `t`' } } } } }] },
    }, "The dataset name 'a`b' holds a backquote, so it cannot be named in the task's query"],
    ['the packaged resources missing', { resolveResource: async () => Promise.reject(new Error('no resources')) }, {}, 'no resources'],
    ['a channel whose peer is not verified', {}, {}, 'Could not start task: the orchestrator is not connected'],
  ])('marks the run failed on %s', async (name, overrides, extra, message) => {
    if (name.startsWith('a channel')) channel.setVerified(false);
    const { deps, calls } = setup(overrides);
    await expect(startTask(args(extra), deps)).resolves.toBeUndefined();
    expect(calls.errors).toEqual([undefined, message]);
    expect(calls.loading).toEqual([true, false]);
    expect(calls.dispatched).toEqual([{ task_complete: false, in_progress: false, success: false, error: message }]);
    expect(channel.emitted).toEqual([]);
    const lines = await logLines();
    expect(lines.filter((l) => l === message || l.endsWith(`: ${message}`) || l.startsWith('Could not emit start task')).length).toBe(1);
  });

  it('asks for the notification permission when it is not granted', async () => {
    const requestPermission = vi.fn(async () => 'granted');
    const { deps } = setup({ notificationPermission: { isPermissionGranted: async () => false, requestPermission } });
    await startTask(args(), deps);
    expect(requestPermission).toHaveBeenCalledOnce();
  });
});

describe('startTask on the hub for federated definitions', () => {
  const federated = { federation: { roles: [] }, data_structure: {} };
  const federatedArgs = args({ taskDefinitions: { results: [{ definition: federated }] } });

  it('posts the run and reports the published runs', async () => {
    const { deps, calls, hub } = setup({}, { ok: true, status: 200, data: { published: 2, taskIds: ['t1', 't2'] } });
    await expect(startTask(federatedArgs, deps)).resolves.toEqual({ success: true });
    expect(hub).toHaveBeenCalledWith('POST', '/api/projects/proj-1/run', {
      podIdentifiers: ['ann/retina'], templateVariables: { threshold: 0.5 }, datasetFilters: [{ filter_type: 'AGE', value: [18, 65] }],
    });
    expect(channel.emitted).toEqual([]);
    expect(calls.loading).toEqual([true, false]);
    expect(await logLines()).toContain('Started 2 v9 task run(s): t1, t2');
  });

  it.each<[string, Awaited<ReturnType<HubCaller>>, string]>([
    ['the hub\'s refusal', { ok: true, status: 200, data: { success: false, errorMessage: 'No credits' } }, 'No credits'],
    ['an error status', { ok: false, status: 502, data: null }, 'HTTP 502'],
  ])('sets the error from %s', async (_name, answer, text) => {
    const { deps, calls } = setup({}, answer);
    await expect(startTask(federatedArgs, deps)).resolves.toBeUndefined();
    expect(calls.errors).toEqual([undefined, text]);
    expect(calls.loading).toEqual([true, false]);
    expect(await logLines()).toContain(`Could not start v9 task run: ${text}`);
  });
});
