import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { enabled, entry, podConfig, podFixture, settle, type PodFixture } from './testing/standIns';
import type { LocalPodData, PodUserInputs } from './types';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  plugins.restore();
});


const MOVED = { migratedAt: '2026-12-01T00:00:00.000Z', skipped: [] };

/** A moved device with a ready pod: datasets a (connection string in the secret) and b. */
function movedDevice(extra: Partial<LocalPodData> = {}): PodFixture {
  const f = podFixture({
    podConfig: podConfig([entry('a', { path: '/a', connection_string: null }), entry('b')], { cluster_id: 'c-1' }),
    podUserInputs: enabled('a', 'b'),
    hubHostedDatasetConfigs: MOVED,
    ...extra,
  });
  f.hub.addClusters([{ id: 'c-1', name: 'lab-mac' }]);
  f.hub.own.links['c-1'] = ['bob/a', 'bob/b'];
  f.credentials.store.credentials = { a: { connection_string: 'pg://old' } };
  f.orchestrator.setState('READY');
  return f;
}

const pair = (f: PodFixture) => structuredClone(f.controller.pair);

describe('the move to the hub', () => {
  const localDevice = () => {
    const f = podFixture({ podConfig: podConfig([entry('a'), entry('b'), entry('c')]), podUserInputs: { ...enabled('a', 'b'), c: { enabled: false } } });
    f.flags.hubHosted = true;
    f.hub.addClusters([{ id: 'c-1', name: 'lab-mac' }]);
    return f;
  };

  it('upserts without device-local values and links the enabled datasets', async () => {
    const f = localDevice();
    await expect(f.controller.hub.decideStartRoad()).resolves.toEqual({ road: 'hub', clusterId: 'c-1' });
    expect(f.hub.own.upserts.map((u) => u.configuration.data_config?.datasource_args)).toEqual([{ path: null }, { path: null }, { path: null }]);
    expect(f.hub.linkedNames('c-1')).toEqual(['a', 'b']);
    expect(f.migrations).toEqual([{ migratedAt: '2026-12-27T03:00:00.000Z', skipped: [] }]);
  });

  it.each([
    [422, 'skips'],
    [400, 'skips'],
    [401, 'stops'],
    [403, 'stops'],
    [408, 'stops'],
    [429, 'stops'],
    [500, 'stops'],
  ])('an upsert answered %i %s the move', async (status, effect) => {
    const f = localDevice();
    f.hub.upsertStatus('b', status);
    const road = await f.controller.hub.decideStartRoad();
    if (effect === 'skips') {
      expect(road).toEqual({ road: 'hub', clusterId: 'c-1' });
      expect(f.migrations[0]!.skipped).toEqual([{ dataset: 'b', reason: expect.stringMatching(new RegExp(`\\(status=${status}\\)$`)) }]);
      expect(f.hub.linkedNames('c-1')).toEqual(['a']);
    } else {
      expect(road).toEqual({ road: 'legacy' });
      expect(f.migrations).toEqual([]);
      expect(f.hub.linkedNames('c-1')).toEqual([]);
    }
  });

  it('stops when the hub does not answer, and moves at the next start once a 429 is over', async () => {
    const f = localDevice();
    f.hub.unreachable.add('/api/pods');
    await expect(f.controller.hub.decideStartRoad()).resolves.toEqual({ road: 'legacy' });
    f.hub.unreachable.clear();
    f.hub.upsertStatus('a', 429, 1);
    await expect(f.controller.hub.decideStartRoad()).resolves.toEqual({ road: 'legacy' });
    await expect(f.controller.hub.decideStartRoad()).resolves.toEqual({ road: 'hub', clusterId: 'c-1' });
  });

  it('keeps a device with the flag off on the legacy road even with a known cluster', async () => {
    const f = localDevice();
    f.flags.hubHosted = false;
    f.controller.setPodData({ ...f.controller.podData!, podConfig: { ...f.controller.pair.podConfig!, cluster_id: 'c-1' } });
    await expect(f.controller.hub.decideStartRoad()).resolves.toEqual({ road: 'legacy' });
    expect(f.hub.calls).toEqual([]);
  });

  it('starts a moved device without a dataset list, with the device-local arguments and stored secrets', async () => {
    const f = movedDevice();
    f.orchestrator.setState('NOT_RUNNING');
    await settle(f.controller.ensureLocalPodIsRunning());
    const [start] = f.orchestrator.bodiesOf('/compute/start') as Record<string, { datasources?: unknown; cluster_id?: string }>[];
    expect(start!.config).not.toHaveProperty('datasources');
    expect(start!.config!.cluster_id).toBe('c-1');
    expect(start!.device_local_args).toEqual({ a: { path: '/a', connection_string: 'pg://old' }, b: { path: '/data/b' } });
  });
});

describe('applying a change on the hub road', () => {
  it('sends only new device-local arguments and a forced refresh for a changed connection string', async () => {
    const f = movedDevice();
    const next = pair(f);
    next.podConfig!.datasources![0]!.data_config!.datasource_args!.connection_string = 'pg://new';
    await expect(settle(f.controller.applyPodConfig(next))).resolves.toEqual({ success: true });
    expect(f.log).toEqual(['PUT /pod/device-local-args', 'POST /pod/hub-refresh']);
    expect(f.orchestrator.bodiesOf('/pod/device-local-args')).toEqual([{ a: { path: '/a', connection_string: 'pg://new' } }]);
    expect(f.orchestrator.bodiesOf('/pod/hub-refresh')).toEqual([{ force: true }]);
    expect(f.credentials.store.credentials).toEqual({ a: { connection_string: 'pg://new' } });
    expect(f.saves.at(-1)!.podConfig!.datasources![0]!.data_config!.datasource_args).toEqual({ path: '/a', connection_string: null });
  });

  const bigChange = (f: PodFixture) => {
    const next = pair(f);
    next.podConfig!.datasources = [entry('b'), entry('c', { path: '/c' })];
    next.podUserInputs = { b: { enabled: false }, c: { enabled: true } } satisfies PodUserInputs;
    return next;
  };

  it('carries the plan out in its order: upload, arguments, link, unlink, dropped arguments, refresh', async () => {
    const f = movedDevice();
    await expect(settle(f.controller.applyPodConfig(bigChange(f)))).resolves.toEqual({ success: true });
    expect(f.log).toEqual([
      'hub POST /api/pods',
      'PUT /pod/device-local-args',
      'hub POST /api/compute-clusters/c-1/datasets',
      'hub DELETE /api/compute-clusters/c-1/datasets',
      'hub DELETE /api/compute-clusters/c-1/datasets',
      'PUT /pod/device-local-args',
      'POST /pod/hub-refresh',
    ]);
    expect(f.orchestrator.bodiesOf('/pod/device-local-args')).toEqual([{ c: { path: '/c' } }, { a: null }]);
    expect(f.hub.linkedNames('c-1')).toEqual(['c']);
    expect(f.credentials.store.credentials).toEqual({});
  });

  it('skips the later orchestrator calls after a 409, still links and unlinks, then restarts the pod', async () => {
    const f = movedDevice();
    f.orchestrator.own.statuses['/pod/device-local-args'] = [409];
    await expect(settle(f.controller.applyPodConfig(bigChange(f)))).resolves.toEqual({ success: true });
    expect(f.log).toEqual([
      'hub POST /api/pods',
      'PUT /pod/device-local-args',
      'hub POST /api/compute-clusters/c-1/datasets',
      'hub DELETE /api/compute-clusters/c-1/datasets',
      'hub DELETE /api/compute-clusters/c-1/datasets',
      'POST /pod/stop',
      'POST /compute/start',
    ]);
    const [start] = f.orchestrator.bodiesOf('/compute/start') as Record<string, object>[];
    expect(start!.config).not.toHaveProperty('datasources');
  });

  it('fails on another orchestrator refusal, puts the credentials back and keeps the file', async () => {
    const f = movedDevice();
    f.orchestrator.own.statuses['/pod/device-local-args'] = [500];
    const next = pair(f);
    next.podConfig!.datasources![0]!.data_config!.datasource_args!.connection_string = 'pg://new';
    await expect(settle(f.controller.applyPodConfig(next))).resolves.toEqual({
      success: false,
      error: 'The SDK on this machine did not take the change (status=500): Refused with 500',
    });
    expect(f.credentials.store.credentials).toEqual({ a: { connection_string: 'pg://old' } });
    expect(f.credentials.store.writes.map((w) => w.verb)).toEqual(['store', 'put back']);
    expect(f.saves).toEqual([]);
  });

  it('goes on with a locked store when no credentials change, saving the pair without secrets', async () => {
    const f = movedDevice();
    f.credentials.store.locked = true;
    const next = pair(f);
    next.podUserInputs = { ...next.podUserInputs, b: { enabled: false } };
    await expect(settle(f.controller.applyPodConfig(next))).resolves.toEqual({ success: true });
    expect(f.hub.linkedNames('c-1')).toEqual(['a']);
    expect(f.saves).toHaveLength(1);
    expect(f.controller.getSnapshot()).toMatchObject({ credentialsReadable: false, datasetsWaitingForCredentials: ['a'] });
  });

  it('refuses a credentials change while the store is locked', async () => {
    const f = movedDevice();
    f.credentials.store.locked = true;
    const next = pair(f);
    next.podConfig!.datasources![0]!.data_config!.datasource_args!.connection_string = 'pg://new';
    await expect(f.controller.applyPodConfig(next)).resolves.toEqual({
      success: false,
      error: 'Could not read the stored credentials on this device. Unlock them, then try again.',
    });
    expect(f.log).toEqual([]);
  });

  it('runs applies one after another on the queue', async () => {
    const f = movedDevice();
    const first = pair(f);
    first.podUserInputs = { ...first.podUserInputs, b: { enabled: false } };
    const second = structuredClone(first);
    second.podUserInputs = { ...second.podUserInputs, a: { enabled: false } };
    const results = await settle(Promise.all([f.controller.applyPodConfig(first), f.controller.applyPodConfig(second)]));
    expect(results).toEqual([{ success: true }, { success: true }]);
    expect(f.hub.linkedNames('c-1')).toEqual([]);
    expect(f.log.filter((l) => l.startsWith('hub DELETE'))).toHaveLength(2);
  });
});

describe('removing on a moved device', () => {
  it('keeps the pod running, unlinks and drops the arguments, removes the credentials, then deletes on the hub', async () => {
    const f = movedDevice();
    f.hub.own.pods.a = { name: 'a', configuration: entry('a') };
    await expect(settle(f.controller.removeDatasetFromLocalPodConfigAndHub('a'))).resolves.toEqual({ success: true, podName: 'a' });
    expect(f.log).toEqual([
      'hub DELETE /api/compute-clusters/c-1/datasets',
      'PUT /pod/device-local-args',
      'POST /pod/hub-refresh',
      'hub DELETE /api/pods/bob/a',
    ]);
    expect(f.orchestrator.bodiesOf('/pod/device-local-args')).toEqual([{ a: null }]);
    expect(f.credentials.store.credentials).toEqual({});
    expect(f.saves.at(-1)!.podConfig!.datasources!.map((e) => e.name)).toEqual(['b']);
  });
});

describe('a switch among many datasets', () => {
  it.each([
    [false, ['hub DELETE /api/compute-clusters/c-1/datasets', 'POST /pod/hub-refresh']],
    [true, ['PUT /pod/device-local-args', 'hub POST /api/compute-clusters/c-1/datasets', 'POST /pod/hub-refresh']],
  ])('switching one of 200 datasets to %s uploads nothing and makes one call of each kind', async (on, calls) => {
    const names = Array.from({ length: 200 }, (_, i) => `d${i}`);
    const f = podFixture({
      podConfig: podConfig(names.map((name) => entry(name)), { cluster_id: 'c-1' }),
      podUserInputs: { ...enabled(...names), d7: { enabled: !on } },
      hubHostedDatasetConfigs: MOVED,
    });
    f.hub.addClusters([{ id: 'c-1', name: 'lab-mac' }]);
    f.hub.own.links['c-1'] = names.filter((n) => n !== 'd7' || !on).map((n) => `bob/${n}`);
    f.orchestrator.setState('READY');
    await expect(settle(f.controller.toggleLocalDatasetStatus({ datasetName: 'd7', datasetEnabledValue: on, datasetLoadingStatus: 'connecting' }))).resolves.toBe(true);
    expect(f.log).toEqual(calls);
    expect(f.orchestrator.calls.filter((c) => c.path === '/pod/status')).toHaveLength(1);
  });
});

describe('unlocking the secrets', () => {
  it('sends the credentials the orchestrator has not had, with a forced refresh, once the store opens', async () => {
    const f = movedDevice();
    f.credentials.store.locked = true;
    f.orchestrator.setState('NOT_RUNNING');
    await settle(f.controller.ensureLocalPodIsRunning());
    const [start] = f.orchestrator.bodiesOf('/compute/start') as Record<string, unknown>[];
    expect(start!.device_local_args).toEqual({ a: { path: '/a' }, b: { path: '/data/b' } });
    expect(f.controller.getSnapshot()).toMatchObject({ credentialsReadable: false, datasetsWaitingForCredentials: ['a'], unsent: ['a'] });

    await expect(f.controller.hub.unlockSecrets()).resolves.toBe('still-locked');
    f.credentials.store.locked = false;
    await expect(f.controller.hub.unlockSecrets()).resolves.toBe('unlocked');
    expect(f.orchestrator.bodiesOf('/pod/device-local-args')).toEqual([{ a: { path: '/a', connection_string: 'pg://old' } }]);
    expect(f.orchestrator.bodiesOf('/pod/hub-refresh')).toEqual([{ force: true }]);
    expect(f.controller.getSnapshot()).toMatchObject({ credentialsReadable: true, datasetsWaitingForCredentials: [], unsent: [] });
  });

  it('answers send-failed when the orchestrator refuses them, keeping them unsent', async () => {
    const f = movedDevice();
    f.controller.set({ unsent: ['a'] });
    f.orchestrator.own.statuses['/pod/hub-refresh'] = [500];
    await expect(f.controller.hub.unlockSecrets()).resolves.toBe('send-failed');
    expect(f.controller.getSnapshot().unsent).toEqual(['a']);
  });

  it('on a device that has not moved, only follows the store in its lists', async () => {
    const f = podFixture({ podConfig: podConfig([entry('a', { path: '/a', connection_string: null })]), podUserInputs: enabled('a') });
    f.controller.set({ credentialsReadable: false, datasetsWaitingForCredentials: ['a'] });
    f.credentials.store.credentials = { a: { connection_string: 'pg://x' } };
    await expect(f.controller.hub.unlockSecrets()).resolves.toBe('unlocked');
    expect(f.controller.getSnapshot()).toMatchObject({ credentialsReadable: true, datasetsWaitingForCredentials: [], unsent: [] });
    expect(f.log).toEqual([]);
  });
});
