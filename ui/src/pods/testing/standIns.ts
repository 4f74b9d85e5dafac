// Stand-ins for the local pod's peers in unit tests: the orchestrator's pod endpoints as a small
// state machine behind the real client, the hub's dataset and cluster endpoints (the fixture
// server's own route module, run in-process), and the controller wired to both with the pod
// file and the credentials secret in memory.
// @ts-expect-error the fixture servers' route modules are plain JavaScript without types
import * as podsRoute from '../../../../tests/fixtures/ui-fixture-server/routes/pods.mjs';
// @ts-expect-error the fixture servers' route modules are plain JavaScript without types
import * as podRoute from '../../../../tests/fixtures/orchestrator-stand-in/routes/pods.mjs';
import { OrchestratorClient } from '../../orchestrator/client';
import type { CredentialsRead, CredentialsWrite, DatasetCredentials, DatasetSecrets } from '../credentials';
import type { HubAnswer, HubRequest } from '../hubApi';
import { buildDatasetEntry } from '../../datasets/buildEntry';
import { splitSecrets } from '../credentials';
import { toDatasetIdentifier } from '../identifiers';
import type { BuildDatasetEntry } from '../injected';
import { LocalPodController, POLL_MS, type LocalPodDeps } from '../localPod';
import { vi } from 'vitest';
import type { DatasourceEntry, HubHostedDatasetConfigs, LocalPodData, PodConfig, PodUserInputs } from '../types';

/** Settles a promise while the fake clock runs the stand-ins' polls (at most `polls` of them). */
export async function settle<T>(promise: Promise<T>, polls = 2000): Promise<T> {
  let done = false;
  void promise.finally(() => (done = true));
  for (let i = 0; i < polls && !done; i += 1) await vi.advanceTimersByTimeAsync(POLL_MS);
  return promise;
}

export interface OrchestratorCall {
  method: string;
  path: string;
  body: unknown;
}

/** A route module's request context, as the fixture servers hand it over. */
interface ModuleContext<Own> {
  req: { method: string };
  res: { writeHead(status: number): void; end(text?: string): void };
  url: URL;
  path: string;
  body: unknown;
  own: Own;
  state: { user: { username: string } };
  io: null;
  send(res: unknown, status: number, body?: unknown): void;
}

/** Runs one request through a route module in-process: its answer, or undefined when it passed. */
function throughModule<Own>(
  module: (ctx: ModuleContext<Own>) => boolean,
  own: Own,
  method: string,
  url: URL,
  body: unknown,
  username = 'bob',
): { status: number; data: unknown } | undefined {
  let answer: { status: number; data: unknown } | undefined;
  const record = (status: number, data: unknown) => (answer = { status, data: data ?? null });
  const ctx: ModuleContext<Own> = {
    req: { method },
    res: { writeHead: (status) => void record(status, null), end: () => undefined },
    url,
    path: url.pathname,
    body: body ?? {},
    own,
    state: { user: { username } },
    io: null,
    send: (_res, status, data) => void record(status, data),
  };
  return module(ctx) === true ? answer : undefined;
}

interface PodOwnState {
  state: 'NOT_RUNNING' | 'STARTING' | 'READY';
  readsLeft: number;
  startingReads: number;
  statuses: Record<string, number[]>;
  bodies: Record<string, unknown[]>;
}

/**
 * The orchestrator stand-in's pod module behind the real client: `/compute/start` → STARTING for
 * `startingReads` status reads → READY; the pod-changing endpoints answer the statuses queued in
 * `own.statuses` (200 when none is queued).
 */
export function orchestratorStandIn(log: string[] = []) {
  const module = podRoute as { initialState(): PodOwnState; handle(ctx: ModuleContext<PodOwnState>): boolean };
  const own = module.initialState();
  own.startingReads = 1;
  const calls: OrchestratorCall[] = [];
  const fetcher = (url: string, init?: RequestInit): Promise<Response> => {
    const where = new URL(url);
    const method = init?.method ?? 'GET';
    const body = typeof init?.body === 'string' ? (JSON.parse(init.body) as unknown) : undefined;
    calls.push({ method, path: where.pathname, body });
    if (where.pathname !== '/pod/status') log.push(`${method} ${where.pathname}`);
    const answer = throughModule(module.handle, own, method, where, body) ?? { status: 404, data: { detail: 'Not Found' } };
    return Promise.resolve(new Response(JSON.stringify(answer.data), { status: answer.status }));
  };
  const client = new OrchestratorClient({ baseUrl: 'http://localhost:29207', fetcher, buildTaskRequest: () => undefined, storage: { getItem: () => null, setItem: () => undefined } });
  const paths = () => calls.map((c) => `${c.method} ${c.path}`).filter((c) => c !== 'GET /pod/status');
  return {
    client,
    own,
    calls,
    paths,
    /** Puts the pod in `state`; a STARTING pod stays so for `reads` status reads. */
    setState(state: PodOwnState['state'], reads = 0) {
      Object.assign(own, { state, readsLeft: reads });
    },
    running: () => own.state !== 'NOT_RUNNING',
    bodiesOf: (path: string) => calls.filter((c) => c.path === path).map((c) => c.body),
  };
}

export interface HubOwnState {
  pods: Record<string, { name: string; configuration: DatasourceEntry; computeClusterIds?: string[] }>;
  upserts: { name: string; configuration: DatasourceEntry }[];
  deletes: string[];
  clusters: { id: string; name: string; lastInstallationUuid?: string }[];
  links: Record<string, string[]>;
  heap: unknown[];
}

/** The hub of the fixture server, in-process: `request` is a `HubRequest` for the controller. */
export function hubStandIn(username = 'bob', log: string[] = []) {
  const route = podsRoute as {
    initialState(): HubOwnState;
    handle(ctx: ModuleContext<HubOwnState>): boolean;
    control(ctx: ModuleContext<HubOwnState>): boolean;
  };
  const own = route.initialState();
  const calls: { method: string; path: string; body: unknown }[] = [];
  /** Paths (prefixes) that get no answer. */
  const unreachable = new Set<string>();
  const dispatch = (method: string, path: string, body: unknown, via: 'handle' | 'control'): HubAnswer => {
    const answer = throughModule(route[via], own, method, new URL(`http://hub.test${path}`), body, username) ?? { status: 404, data: null };
    return { ok: answer.status >= 200 && answer.status <= 299, ...answer };
  };
  const request: HubRequest = (method, path, body) => {
    calls.push({ method, path, body });
    log.push(`hub ${method} ${path}`);
    if ([...unreachable].some((prefix) => path.startsWith(prefix))) return Promise.reject(new TypeError('Failed to fetch'));
    return Promise.resolve(dispatch(method, `/hub${path}`, body, 'handle'));
  };
  const control = (path: string, body: unknown) => dispatch('POST', `/__control/pods${path}`, body, 'control');
  return {
    request,
    own,
    calls,
    unreachable,
    upsertStatus: (name: string, status: number, times?: number) => control('/upsert-status', { name, status, times }),
    addClusters: (clusters: { id?: string; name: string; lastInstallationUuid?: string }[]) => control('/clusters', { clusters }),
    race: (name: string) => control('/race', { name }),
    linkedNames: (clusterId: string) => (own.links[clusterId] ?? []).map((identifier) => identifier.slice(identifier.lastIndexOf('/') + 1)),
  };
}

/** The credentials secret in memory; `locked` makes it unreadable and refuses writes. */
export function credentialsStandIn(initial: DatasetCredentials = {}) {
  const store = { credentials: structuredClone(initial), locked: false, writes: [] as { verb: string; changes: Record<string, DatasetSecrets | null> }[] };
  const read = (): Promise<CredentialsRead> =>
    Promise.resolve(store.locked ? { credentials: {}, readable: false } : { credentials: structuredClone(store.credentials), readable: true });
  const write = (changes: Record<string, DatasetSecrets | null>, verb: string): Promise<CredentialsWrite> => {
    if (!Object.keys(changes).length) return Promise.resolve('saved');
    store.writes.push({ verb, changes });
    if (store.locked) return Promise.resolve('locked');
    for (const [name, secrets] of Object.entries(changes)) {
      if (secrets && Object.keys(secrets).length) store.credentials[name] = secrets;
      else delete store.credentials[name];
    }
    return Promise.resolve('saved');
  };
  return { store, read, write };
}

export const entry = (name: string, args: Record<string, unknown> = { path: `/data/${name}` }): DatasourceEntry => ({
  name,
  datasource_details_config: { display_name: `Dataset ${name}`, description: '' },
  datasource: 'csv',
  data_config: { datasource_args: args },
});

export function podConfig(entries: DatasourceEntry[], extra: Partial<PodConfig> = {}): PodConfig {
  return { name: 'desktop-abc', username: 'bob', pod_db: { path: '/pod-db/' }, version: '2.4.1', datasources: entries, ...extra };
}

export const enabled = (...names: string[]): PodUserInputs => Object.fromEntries(names.map((name) => [name, { name, enabled: true }]));

export interface PodFixture {
  controller: LocalPodController;
  orchestrator: ReturnType<typeof orchestratorStandIn>;
  hub: ReturnType<typeof hubStandIn>;
  credentials: ReturnType<typeof credentialsStandIn>;
  saves: { podConfig: PodConfig | null; podUserInputs: PodUserInputs | undefined }[];
  migrations: HubHostedDatasetConfigs[];
  /** The next saves fail while true. */
  failSaves: { on: boolean };
  flags: { hubHosted: boolean; taskRunning: boolean };
  events: unknown[];
  /** Orchestrator calls (without status reads) and hub calls ("hub ...") in the order made. */
  log: string[];
}

/** A controller on the stand-ins with the record given; every dependency may be replaced. */
export function podFixture(data: Partial<LocalPodData> = {}, overrides: Partial<LocalPodDeps> = {}): PodFixture {
  const log: string[] = [];
  const orchestrator = orchestratorStandIn(log);
  const hub = hubStandIn('bob', log);
  const credentials = credentialsStandIn();
  const saves: PodFixture['saves'] = [];
  const migrations: HubHostedDatasetConfigs[] = [];
  const failSaves = { on: false };
  const flags = { hubHosted: false, taskRunning: false };
  const events: unknown[] = [];
  const deps: LocalPodDeps = {
    orchestrator: orchestrator.client,
    hubRequest: hub.request,
    hubUrl: 'https://hub.test',
    session: () => ({ token: 'token-1', sub: 'auth0|bob', userId: 'bob-id', username: 'bob' }),
    accessToken: () => Promise.resolve({ token: 'token-1', exp: new Date('2030-01-01T00:00:00.000Z') }),
    savePodData: (podConfig, podUserInputs) => {
      if (failSaves.on) return Promise.resolve(false);
      saves.push(structuredClone({ podConfig, podUserInputs }));
      return Promise.resolve(true);
    },
    saveMigration: (record) => {
      migrations.push(record);
      return Promise.resolve(true);
    },
    readCredentials: credentials.read,
    writeCredentials: credentials.write,
    passwordFieldIds: new Set(),
    hubHostedFlag: () => flags.hubHosted,
    ehrFlags: () => ({ ehrAuthenticationConfig: {}, smartOnFhirPairingEnabled: false }),
    taskRunning: () => flags.taskRunning,
    installationUuid: () => Promise.resolve('inst-1'),
    podDbFolder: () => Promise.resolve('/pod-db/'),
    sendEvent: (input) => {
      events.push(input);
      return Promise.resolve();
    },
    buildDatasetEntry,
    checkArchivedDatasetName: () => Promise.resolve({ canCreate: true, outcome: 'no-existing-dataset' }),
    splitSecrets,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => new Date('2026-12-27T03:00:00.000Z'),
    ...overrides,
  };
  const controller = new LocalPodController(deps);
  controller.setPodData({ podName: 'desktop-abc', hostname: 'lab-mac', podConfig: null, ...data });
  return { controller, orchestrator, hub, credentials, saves, migrations, failSaves, flags, events, log };
}

/** A builder whose entries take the chosen properties as their arguments, by field id. */
export const argsAsEntry: BuildDatasetEntry = (podData, inputs, username, _logger, podDbFolder) => {
  const name = toDatasetIdentifier(`${podData?.podName ?? 'desktop'}-${inputs.name ?? ''}`, 70 - (username.length + 1));
  const args = Object.fromEntries(Object.entries(inputs.selectedProperties ?? {}).map(([id, { value }]) => [id, value]));
  const built: DatasourceEntry = {
    name,
    datasource_details_config: { display_name: inputs.name ?? name, description: inputs.description ?? '' },
    datasource: 'CSVSource',
    data_config: { datasource_args: args },
  };
  const config = podData?.podConfig ? structuredClone(podData.podConfig) : podConfig([], { username, pod_db: { path: podDbFolder } });
  config.datasources = [...(config.datasources ?? []).filter((e) => e.name !== name), built];
  return { podConfig: config, podUserInputs: { ...(podData?.podUserInputs ?? {}), [name]: { ...inputs, enabled: true } }, entry: built };
};
