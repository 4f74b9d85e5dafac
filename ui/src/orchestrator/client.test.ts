import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Fetcher } from '../api/proxiedFetch';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { OrchestratorClient, PodState, TEMPLATE_SKIP_MESSAGE, type TaskRequestBuilder } from './client';
import { checkHealthResponse } from './health';

type Answer = { status?: number; body?: string } | Error;
interface Sent {
  url: string;
  init?: RequestInit;
}

/** A stand-in for the proxied fetch: records each request and answers from a script. */
function fakeFetch(answer: (sent: Sent) => Answer) {
  const sent: Sent[] = [];
  const fetcher: Fetcher = (url, init) => {
    const request = { url, ...(init ? { init } : {}) };
    sent.push(request);
    const a = answer(request);
    if (a instanceof Error) return Promise.reject(a);
    return Promise.resolve(new Response(a.body ?? '', { status: a.status ?? 200 }));
  };
  return { fetcher, sent };
}

function memoryStorage(): Pick<Storage, 'getItem' | 'setItem'> {
  const items = new Map<string, string>();
  return { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) };
}

const noTaskRequest: TaskRequestBuilder = () => undefined;
const HEALTH = {
  orchestrator_version: '3.1.0',
  installation_uuid: 'inst-1',
  hardware_acceleration: 'none',
  orchestrator_pid: 10,
  orchestrator_memory: 100,
  pod_pid: null,
  pod_memory: null,
};

function clientWith(answer: (sent: Sent) => Answer, buildTaskRequest = noTaskRequest) {
  const fake = fakeFetch(answer);
  const client = new OrchestratorClient({ baseUrl: 'http://127.0.0.1:4567/', fetcher: fake.fetcher, buildTaskRequest, storage: memoryStorage() });
  return { client, sent: fake.sent };
}

const headerOf = (sent: Sent | undefined, name: string) => new Headers(sent?.init?.headers).get(name);
const bodyOf = (sent: Sent | undefined) => JSON.parse(String(sent?.init?.body)) as unknown;

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  plugins.restore();
});

describe('requests', () => {
  it('goes to the configured base, with the JSON type on every request but /health', async () => {
    const { client, sent } = clientWith(() => ({ body: '{"success":true,"isRunning":false}' }));
    await client.getPodStatus();
    await client.stopPod();
    await client.refreshEhrData();
    await client.getEhrRefreshStatus();
    await client.cancelTaskRun();
    await client.clearDatasetCache('ds');
    await client.probeOrchestratorReadiness();
    expect(sent.map((s) => [s.init?.method, s.url, headerOf(s, 'content-type')])).toEqual([
      ['GET', 'http://127.0.0.1:4567/pod/status', 'application/json'],
      ['POST', 'http://127.0.0.1:4567/pod/stop', 'application/json'],
      ['POST', 'http://127.0.0.1:4567/pod/refresh-ehr-data', 'application/json'],
      ['GET', 'http://127.0.0.1:4567/pod/ehr-refresh-status', 'application/json'],
      ['POST', 'http://127.0.0.1:4567/modeller/cancel', 'application/json'],
      ['POST', 'http://127.0.0.1:4567/pod/clear-dataset-cache', 'application/json'],
      [undefined, 'http://127.0.0.1:4567/health', null],
    ]);
    expect(sent.slice(0, 5).every((s) => s.init?.body === undefined)).toBe(true);
    expect(bodyOf(sent[5])).toEqual({ dataset_name: 'ds' });
  });
});

describe('probeOrchestratorReadiness', () => {
  it.each<[string, Answer, unknown]>([
    ['no answer', new Error('connection refused'), { status: 'starting', reason: 'connection refused' }],
    ['500 counts as ready', { status: 500, body: 'boom' }, { status: 'ready' }],
    ['200 with the version', { status: 200, body: '{"orchestrator_version":"3.1.0"}' }, { status: 'ready', version: '3.1.0' }],
    ['503 error without text', { status: 503, body: '{"status":"error"}' }, { status: 'error', error: 'The orchestrator could not load the Corvanta SDK' }],
    ['503 error with text', { status: 503, body: '{"status":"error","error":"no sdk"}' }, { status: 'error', error: 'no sdk' }],
    ['503 migrating', { status: 503, body: '{"status":"migrating"}' }, { status: 'migrating' }],
    ['503 unknown status', { status: 503, body: '{"status":"warming"}' }, { status: 'starting' }],
    ['503 unreadable body', { status: 503, body: '<html>' }, { status: 'starting' }],
  ])('%s', async (_name, answer, expected) => {
    const { client } = clientWith(() => answer);
    await expect(client.probeOrchestratorReadiness()).resolves.toEqual(expected);
  });
});

describe('health', () => {
  it('reports each wrong field with its path, the type expected and the value found', () => {
    const checked = checkHealthResponse({ ...HEALTH, orchestrator_version: 3, pod_pid: 'x', extra: true, installation_uuid: undefined });
    expect(checked).toEqual({
      ok: false,
      issues:
        "Expected 'orchestrator_version' to be (string | undefined) but got '3'; Expected 'installation_uuid' to be string but got 'undefined'; Expected 'pod_pid' to be (null | number) but got 'x'",
    });
    expect(checkHealthResponse({ ...HEALTH, orchestrator_version: undefined, more: 1 }).ok).toBe(true);
  });

  it('fails on a non-2xx answer and on an unexpected body', async () => {
    await expect(clientWith(() => ({ status: 502 })).client.getOrchestratorHealth()).rejects.toThrow(
      'Orchestrator health request failed with status 502',
    );
    await expect(clientWith(() => ({ body: '{"installation_uuid":1}' })).client.getOrchestratorHealth()).rejects.toThrow(
      /^Unexpected OrchestratorHealthResponse format$/,
    );
  });

  it('keeps the installation id it stored first, and answers nothing when it cannot get one', async () => {
    let id = 'inst-1';
    const { client, sent } = clientWith(() => ({ body: JSON.stringify({ ...HEALTH, installation_uuid: id }) }));
    await expect(client.getInstallationUuid()).resolves.toBe('inst-1');
    id = 'inst-2';
    await expect(client.getInstallationUuid()).resolves.toBe('inst-1');
    expect(sent).toHaveLength(1);
    await expect(clientWith(() => new Error('down')).client.getInstallationUuid()).resolves.toBeUndefined();
    expect(console.error).toHaveBeenCalledWith('Could not get installationUuid', expect.any(Error));
  });
});

describe('pod status and stop', () => {
  it.each([
    [{ isRunning: false, ready: true, status: 'off' }, PodState.NOT_RUNNING],
    [{ isRunning: true, ready: false, status: 'starting' }, PodState.STARTING],
    [{ isRunning: true, ready: true, status: 'up' }, PodState.READY],
  ])('%j', async (body, state) => {
    const { client } = clientWith(() => ({ body: JSON.stringify(body) }));
    await expect(client.getPodStatus()).resolves.toEqual({ message: body.status, state });
  });

  it('passes transport and body errors on', async () => {
    await expect(clientWith(() => new Error('down')).client.getPodStatus()).rejects.toThrow('down');
    await expect(clientWith(() => ({ body: 'nope' })).client.stopPod()).rejects.toThrow();
  });
});

describe('pod-changing calls that may reload', () => {
  it.each<[string, Answer, unknown]>([
    ['202 whatever its body', { status: 202, body: '{"success":false}' }, { state: 'reloading' }],
    ['404 refused', { status: 404, body: '{"success":false}' }, { state: 'sdk_not_running' }],
    ['bare 404', { status: 404, body: '' }, { state: 'failed', statusCode: 404 }],
    ['409 with its error', { status: 409, body: '{"error":"busy"}' }, { state: 'failed', statusCode: 409, error: 'busy' }],
    ['200 not JSON', { status: 200, body: 'ok' }, { state: 'failed', statusCode: 200 }],
    ['200 refused', { status: 200, body: '{"success":false,"error":"bad"}' }, { state: 'failed', statusCode: 200, error: 'bad' }],
    ['pod not running', { status: 200, body: '{"success":true,"pod_running":false,"reloaded":true}' }, { state: 'sdk_not_running' }],
    [
      'reloaded',
      { status: 200, body: '{"success":true,"reloaded":true,"unresolved_datasources":["a"]}' },
      { state: 'reloaded', unresolvedDatasources: ['a'] },
    ],
    ['unchanged', { status: 200, body: '{"success":true}' }, { state: 'unchanged', unresolvedDatasources: [] }],
  ])('%s', async (_name, answer, expected) => {
    const { client, sent } = clientWith(() => answer);
    await expect(client.refreshDatasetsFromHub()).resolves.toEqual(expected);
    expect(bodyOf(sent[0])).toEqual({ force: false });
  });

  it('fails with its activity when no answer comes', async () => {
    const { client, sent } = clientWith(() => new Error('down'));
    await expect(client.updateDeviceLocalArgs({ ds: null })).resolves.toEqual({
      state: 'failed',
      statusCode: 500,
      error: 'Error occurred whilst updating the device-local args of datasets.',
    });
    expect([sent[0]?.init?.method, bodyOf(sent[0])]).toEqual(['PUT', { ds: null }]);
    await expect(client.refreshDatasetsFromHub(true)).resolves.toMatchObject({ error: 'Error occurred whilst refreshing datasets from the Hub.' });
  });
});

describe('plain results', () => {
  it('answers the body with its status; a required restart is not a success', async () => {
    const { client } = clientWith(() => ({ status: 200, body: '{"success":true,"restart_required":true,"note":"n"}' }));
    await expect(client.updatePodConfig({ a: 1 })).resolves.toEqual({ success: false, restart_required: true, note: 'n', statusCode: 200 });
    const ok = clientWith(() => ({ status: 201, body: '{"success":false}' }));
    await expect(ok.client.updatePodConfig({})).resolves.toEqual({ success: true, statusCode: 201 });
    const refused = clientWith(() => ({ status: 409, body: '{"success":true}' }));
    await expect(refused.client.updatePodConfig({})).resolves.toEqual({ success: false, statusCode: 409 });
  });

  it.each<[string, (c: OrchestratorClient) => Promise<unknown>, unknown]>([
    ['clearDatasetCache', (c) => c.clearDatasetCache('d'), { success: false, error: 'Error occurred whilst clearing dataset cache.', statusCode: 500 }],
    ['refreshEhrData', (c) => c.refreshEhrData(), { success: false, error: 'Error occurred whilst requesting an EHR data refresh.', statusCode: 500 }],
    [
      'getEhrRefreshStatus',
      (c) => c.getEhrRefreshStatus(),
      { success: false, error: 'Error occurred whilst fetching the EHR data refresh status.', statusCode: 500 },
    ],
    ['cancelTaskRun', (c) => c.cancelTaskRun(), { success: false, error: 'Error occurred whilst cancelling the task run.', statusCode: 500 }],
    ['updatePodConfig', (c) => c.updatePodConfig({}), { success: false, error: 'Error occurred whilst updating pod config.', statusCode: 500 }],
    ['startCompute', (c) => c.startCompute({}, 't', new Date(0)), { success: false, error: 'Error occurred whilst starting dataset.' }],
  ])('%s fails with its text on no answer and on a body that is not JSON', async (_name, call, expected) => {
    await expect(call(clientWith(() => new Error('down')).client)).resolves.toEqual(expected);
    await expect(call(clientWith(() => ({ status: 200, body: 'not json' })).client)).resolves.toEqual(expected);
    expect(console.error).toHaveBeenCalled();
  });

  it('startCompute sends device-local arguments only when given, the expiry as ISO text', async () => {
    const { client, sent } = clientWith(() => ({ body: '{"success":true}' }));
    await expect(client.startCompute({ c: 1 }, 'tok', new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)))).resolves.toEqual({ success: true, statusCode: 200 });
    await client.startCompute({ c: 1 }, 'tok', new Date(0), { ds: { a: 1 } });
    expect(bodyOf(sent[0])).toEqual({ config: { c: 1 }, access_token: 'tok', expiry: '2026-01-02T03:04:05.006Z' });
    expect(bodyOf(sent[1])).toMatchObject({ device_local_args: { ds: { a: 1 } } });
  });

  it('report generation names the tracker file', async () => {
    const { client, sent } = clientWith(() => ({ body: '{"success":true}' }));
    await client.generateReport({
      projectId: 'p',
      to_merge_root_folder: '/r',
      report_output_path: '/o',
      username: 'u',
      token: 't',
      expiry: 'e',
      enable_anonymized_tracker_upload: false,
    });
    expect(bodyOf(sent[0])).toMatchObject({ report_output_filename: 'Patient_tracker.xlsx', projectId: 'p' });
  });
});

describe('checkCompatibility', () => {
  const answered = () => ({ body: '{"success":true,"compatibility":"COMPATIBLE","msgs":[]}' });

  it('answers "No task found" without a task', async () => {
    const { client, sent } = clientWith(answered);
    await expect(client.checkCompatibility('ds', 'p', undefined)).resolves.toEqual({ success: false, error: 'No task found' });
    await expect(client.checkCompatibility('ds', 'p', [{ definition: null }])).resolves.toEqual({ success: false, error: 'No task found' });
    expect(sent).toHaveLength(0);
  });

  it('takes a federated task data structure as it is, and sends it', async () => {
    const build = vi.fn<TaskRequestBuilder>();
    const { client, sent } = clientWith(answered, build);
    const structure = { table: 'x', columns: ['a'] };
    await client.checkCompatibility('ds', 'p', [{ definition: {} }, { definition: { federation: {}, data_structure: structure } }]);
    expect(build).not.toHaveBeenCalled();
    expect(bodyOf(sent[0])).toEqual({ datasetName: 'ds', taskDataStructure: structure });
  });

  it('builds the task request otherwise, and leaves the structure out when there is none', async () => {
    const build = vi.fn<TaskRequestBuilder>(() => ({ task: {} }));
    const { client, sent } = clientWith(answered, build);
    await expect(client.checkCompatibility('ds', 'p', [{ definition: { task: {} } }])).resolves.toMatchObject({ compatibility: 'COMPATIBLE' });
    expect(build).toHaveBeenCalledWith({ definition: { task: {} }, datasetName: 'ds', projectId: 'p' });
    expect(bodyOf(sent[0])).toEqual({ datasetName: 'ds' });
  });

  it('skips the request when a nested text holds a template variable', async () => {
    const build: TaskRequestBuilder = () => ({ task: { data_structure: { a: [{ b: 'where {{ start-date_1 }} ok' }], c: '{{}}' } } });
    const { client, sent } = clientWith(answered, build);
    await expect(client.checkCompatibility('ds', 'p', [{ definition: { task: {} } }])).resolves.toEqual({
      success: true,
      compatibility: 'WARNING',
      msgs: [TEMPLATE_SKIP_MESSAGE],
    });
    expect(sent).toHaveLength(0);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(plugins.logs.map((l) => l.message)).toContain(
      'Will skip schema compatibility call because found the following template variables in data_structure: where {{ start-date_1 }} ok',
    );
  });
});
