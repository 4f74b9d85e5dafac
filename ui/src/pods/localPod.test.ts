import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PodState } from '../orchestrator/client';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { NEED_NEW_SESSION, POLL_MS, READY_LIMIT_MS, SAVE_FAILED, TIMED_OUT } from './localPod';
import { NO_SESSION_FOR_DELETE } from './hubApi';
import { argsAsEntry, enabled, entry, podConfig, podFixture, settle, type PodFixture } from './testing/standIns';

const csvInputs = (name: string) => ({ name, description: '', selectedDataset: { id: 'csv' }, selectedProperties: { 'csv-file-location': { value: `/data/${name}.csv` } } });

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  plugins.restore();
});


function running(f: PodFixture) {
  f.orchestrator.setState('READY');
  f.hub.addClusters([{ id: 'c-1', name: 'lab-mac' }]);
}

const twoDatasets = () => ({ podConfig: podConfig([entry('a'), entry('b')]), podUserInputs: enabled('a', 'b') });

describe('applying a change on the legacy road', () => {
  it('updates a ready pod hot and saves only after it took the change', async () => {
    const f = podFixture(twoDatasets());
    running(f);
    const next = { podConfig: podConfig([entry('a'), entry('b'), entry('c')]), podUserInputs: enabled('a', 'b', 'c') };
    await expect(settle(f.controller.applyPodConfig(next))).resolves.toEqual({ success: true });
    expect(f.orchestrator.paths()).toEqual(['PUT /pod/config']);
    expect(f.saves).toEqual([next]);
  });

  it('stops and starts the pod when the hot update answers 409, and saves once it is ready', async () => {
    const f = podFixture(twoDatasets());
    running(f);
    f.orchestrator.own.statuses['/pod/config'] = [409];
    f.orchestrator.own.startingReads = 3;
    const next = { podConfig: podConfig([entry('a')]), podUserInputs: enabled('a') };
    await expect(settle(f.controller.applyPodConfig(next))).resolves.toEqual({ success: true });
    expect(f.orchestrator.paths()).toEqual(['PUT /pod/config', 'POST /pod/stop', 'POST /compute/start']);
    const [start] = f.orchestrator.bodiesOf('/compute/start') as { config: { cluster_id?: string; datasources: unknown[] }; access_token: string; expiry: string }[];
    expect(start).toMatchObject({ access_token: 'token-1', expiry: '2030-01-01T00:00:00.000Z', config: { cluster_id: 'c-1' } });
    expect(start!.config.datasources).toEqual([entry('a')]);
    expect(f.saves.at(-1)).toMatchObject({ podUserInputs: enabled('a') });
    expect(f.controller.getSnapshot().podState).toBe(PodState.READY);
  });

  it('keeps the pod running and the file as it was when the hot update answers 500', async () => {
    const f = podFixture(twoDatasets());
    running(f);
    f.orchestrator.own.statuses['/pod/config'] = [500];
    const result = await settle(f.controller.applyPodConfig({ podConfig: podConfig([entry('a')]), podUserInputs: enabled('a') }));
    expect(result).toEqual({ success: false, error: 'The pod refused the configuration (500)' });
    expect(f.orchestrator.paths()).toEqual(['PUT /pod/config']);
    expect(f.orchestrator.running()).toBe(true);
    expect(f.saves).toEqual([]);
  });

  it('stops a running pod before saving a configuration with every dataset switched off', async () => {
    const f = podFixture(twoDatasets());
    running(f);
    const off = { podConfig: podConfig([entry('a'), entry('b')]), podUserInputs: { a: { enabled: false }, b: { enabled: false } } };
    await expect(settle(f.controller.applyPodConfig(off))).resolves.toEqual({ success: true });
    expect(f.orchestrator.paths()).toEqual(['POST /pod/stop']);
    expect(f.orchestrator.running()).toBe(false);
    expect(f.saves).toEqual([off]);
  });

  it('answers a failed save after the pod took the change, and saves it again with the next check', async () => {
    const f = podFixture(twoDatasets());
    running(f);
    f.failSaves.on = true;
    const next = { podConfig: podConfig([entry('a')]), podUserInputs: enabled('a') };
    await expect(settle(f.controller.applyPodConfig(next))).resolves.toEqual({ success: false, error: SAVE_FAILED });
    f.failSaves.on = false;
    await settle(f.controller.ensureLocalPodIsRunning());
    expect(f.saves).toEqual([next]);
  });

  it('sends the stored secrets of entries whose file holds null, and leaves out those still lacking one', async () => {
    const f = podFixture();
    running(f);
    f.credentials.store.credentials = { a: { connection_string: 'postgres://a' } };
    const config = podConfig([entry('a', { connection_string: null }), entry('b', { connection_string: null }), entry('c')]);
    await settle(f.controller.applyPodConfig({ podConfig: config, podUserInputs: enabled('a', 'b', 'c') }));
    const [sent] = f.orchestrator.bodiesOf('/pod/config') as { datasources: { name: string; data_config: unknown }[] }[];
    expect(sent!.datasources.map((e) => e.name)).toEqual(['a', 'c']);
    expect(sent!.datasources[0]!.data_config).toEqual({ datasource_args: { connection_string: 'postgres://a' } });
    expect(f.controller.getSnapshot().datasetsWaitingForCredentials).toEqual(['b']);
  });
});

describe('starting and waiting', () => {
  it('gives up on a pod that stays STARTING after one hour', async () => {
    const f = podFixture(twoDatasets());
    f.hub.addClusters([{ id: 'c-1', name: 'lab-mac' }]);
    f.orchestrator.own.startingReads = Infinity;
    const started = f.controller.startLocalPod(podConfig([entry('a')]));
    await vi.advanceTimersByTimeAsync(READY_LIMIT_MS - 2 * POLL_MS);
    let settled = false;
    void started.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(2 * POLL_MS);
    await expect(started).resolves.toEqual([PodState.NOT_RUNNING, TIMED_OUT]);
    expect(f.orchestrator.calls.filter((c) => c.path === '/pod/status')).toHaveLength(READY_LIMIT_MS / POLL_MS);
  });

  it('answers a new session is needed without a token, and starts nothing', async () => {
    const f = podFixture(twoDatasets(), { accessToken: () => Promise.resolve(undefined) });
    await expect(f.controller.startLocalPod(podConfig([entry('a')]))).resolves.toEqual([PodState.NOT_RUNNING, NEED_NEW_SESSION]);
    expect(f.orchestrator.paths()).toEqual([]);
  });

  it('counts STARTING as READY while a task runs', async () => {
    const f = podFixture(twoDatasets());
    f.orchestrator.setState('STARTING', 100);
    f.flags.taskRunning = true;
    await expect(f.controller.readPodStatus()).resolves.toBe(PodState.READY);
    f.flags.taskRunning = false;
    await expect(f.controller.readPodStatus()).resolves.toBe(PodState.STARTING);
  });

  it('runs each ensure called during a run once more afterwards, never two at once', async () => {
    const f = podFixture(twoDatasets());
    f.hub.addClusters([{ id: 'c-1', name: 'lab-mac' }]);
    f.orchestrator.own.startingReads = 5;
    const inner = f.controller as unknown as { ensureOnce(): Promise<void> };
    const original = inner.ensureOnce.bind(f.controller);
    let active = 0;
    let most = 0;
    let runs = 0;
    inner.ensureOnce = async () => {
      active += 1;
      runs += 1;
      most = Math.max(most, active);
      try {
        await original();
      } finally {
        active -= 1;
      }
    };
    const first = f.controller.ensureLocalPodIsRunning();
    await vi.advanceTimersByTimeAsync(POLL_MS);
    const during = [f.controller.ensureLocalPodIsRunning(), f.controller.ensureLocalPodIsRunning()];
    await settle(Promise.all([first, ...during]));
    expect(runs).toBe(3);
    expect(most).toBe(1);
    expect(f.orchestrator.paths().filter((p) => p === 'POST /compute/start')).toHaveLength(1);
    expect(f.controller.getSnapshot()).toMatchObject({ podState: PodState.READY, loadingLocalPodData: undefined });
  });

  it('forces NOT_RUNNING with the start-up error of a pod/init event, and READY at its end', () => {
    const f = podFixture();
    f.controller.onPodInit({ event: 'pod_startup_error', message: 'Dataset folder missing' });
    expect(f.controller.getSnapshot()).toMatchObject({ podState: PodState.NOT_RUNNING, podError: 'Dataset folder missing' });
    f.controller.onPodInit({ event: 'pod_startup_end', message: 'ok' });
    expect(f.controller.getSnapshot()).toMatchObject({ podState: PodState.READY, podError: undefined });
  });

  it('saves an EHR configuration derived for the site once the pod started with it', async () => {
    const ehrFlags = () => ({ ehrAuthenticationConfig: { provider: 'epic r4', audience: 'https://fhir.test/r4' }, smartOnFhirPairingEnabled: false });
    const f = podFixture(twoDatasets(), { ehrFlags });
    f.hub.addClusters([{ id: 'c-1', name: 'lab-mac' }]);
    await settle(f.controller.ensureLocalPodIsRunning());
    const [start] = f.orchestrator.bodiesOf('/compute/start') as { config: { ehr_config: unknown } }[];
    expect(start!.config.ehr_config).toEqual({ base_url: 'https://fhir.test/r4', provider: 'epic r4' });
    expect(f.saves.at(-1)?.podConfig?.ehr_config).toEqual({ base_url: 'https://fhir.test/r4', provider: 'epic r4' });
  });
});

describe('dataset operations', () => {
  it('removes the last dataset of a legacy device: pod stopped, null saved, then the hub delete with encoded segments', async () => {
    const f = podFixture({ podConfig: podConfig([entry('a b')]), podUserInputs: enabled('a b') }, {
      session: () => ({ token: 't', sub: 'auth0|bob', username: 'bob@lab' }),
    });
    running(f);
    f.hub.own.pods['a b'] = { name: 'a b', configuration: entry('a b') };
    await expect(settle(f.controller.removeDatasetFromLocalPodConfigAndHub('a b'))).resolves.toEqual({ success: true, podName: 'a b' });
    expect(f.orchestrator.paths()).toEqual(['POST /pod/stop']);
    expect(f.saves).toEqual([{ podConfig: null, podUserInputs: {} }]);
    expect(f.hub.own.deletes).toEqual(['bob%40lab/a%20b']);
  });

  it('answers the no-session text when removing without a token', async () => {
    const f = podFixture(twoDatasets(), { session: () => ({ sub: 'auth0|bob', username: 'bob' }) });
    const result = await settle(f.controller.removeDatasetFromLocalPodConfigAndHub('a'));
    expect(result).toEqual({ success: false, errorMessage: NO_SESSION_FOR_DELETE, podName: 'a' });
  });

  it('registers a remote dataset on the hub only, without waiting for the analytics', async () => {
    const f = podFixture(twoDatasets(), { sendEvent: () => new Promise(() => undefined), buildDatasetEntry: argsAsEntry });
    const result = await f.controller.addDatasetToLocalPodConfig({
      data: { name: 'Scans', selectedDataset: { id: 'csv' }, selectedProperties: { path: { value: '/container/data' }, token: { value: 's3cret' } } },
      runMode: 'remote',
      computeClusterIds: ['c-9'],
    });
    expect(result.success).toBe(true);
    expect(f.orchestrator.calls).toEqual([]);
    expect(f.saves).toEqual([]);
    const stored = f.hub.own.pods['desktop-abc-scans']!;
    expect(stored.computeClusterIds).toEqual(['c-9']);
    expect(stored.configuration.data_config?.datasource_args).toEqual({ path: '/container/data', token: null });
  });

  it('adds a local dataset by applying the new configuration and reports the outcome', async () => {
    const f = podFixture(twoDatasets());
    running(f);
    const linked: string[] = [];
    const result = await settle(
      f.controller.addDatasetToLocalPodConfig({ data: csvInputs('New'), handleLinkDataset: (n) => void linked.push(n), linkDatasetToProjectId: 'p-1' }),
    );
    expect(result).toMatchObject({ success: true, generatedDataset: { name: 'desktop-abc-new' } });
    expect(linked).toEqual(['desktop-abc-new']);
    expect(f.events.map((e) => (e as { event: string }).event)).toEqual(['Dataset Connection In Progress', 'Dataset Connection Success']);
    expect(f.controller.getSnapshot()).toMatchObject({ loadingLocalPodData: undefined, connectingDataset: undefined });
  });

  it('stops the add when an archived dataset of that name cannot be restored', async () => {
    const f = podFixture(twoDatasets(), {
      checkArchivedDatasetName: () => Promise.resolve({ canCreate: false, outcome: 'unarchive-failed', errorMessage: 'Could not restore' }),
    });
    const result = await f.controller.addDatasetToLocalPodConfig({ data: csvInputs('New') });
    expect(result).toMatchObject({ success: false, error: 'Could not restore' });
    expect(f.orchestrator.calls).toEqual([]);
  });

  it('gives every dataset the new EHR settings, starting a configuration when there is none', async () => {
    const f = podFixture();
    f.hub.addClusters([{ id: 'c-1', name: 'lab-mac' }]);
    await settle(f.controller.updateAllDatasetsWithNewEHRConfig({}, true));
    // NextGen's address is a setting: without one nothing is derived, and the skeleton is saved.
    expect(f.saves).toEqual([{ podConfig: { name: 'desktop-abc', username: 'bob', pod_db: { path: '/pod-db/' }, version: '2.4.1', datasources: [] }, podUserInputs: undefined }]);
    const g = podFixture(twoDatasets(), { nextgenFhirBaseUrl: 'https://nextgen.test/r4' });
    running(g);
    await settle(g.controller.updateAllDatasetsWithNewEHRConfig({}, true));
    const [sent] = g.orchestrator.bodiesOf('/pod/config') as { ehr_config: unknown }[];
    expect(sent!.ehr_config).toEqual({ provider: 'nextgen enterprise', base_url: 'https://nextgen.test/r4' });
    const h = podFixture(twoDatasets(), { session: () => ({ token: 't' }) });
    await expect(h.controller.updateAllDatasetsWithNewEHRConfig({}, true)).rejects.toThrow('An unexpected error occurred when updating your datasets.');
  });
});
