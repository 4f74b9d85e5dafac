import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { ComputeClusters, registerDataset, type HubRequest } from './hubApi';
import { hubStandIn } from './testing/standIns';

let plugins: PluginDoubles;
beforeEach(() => (plugins = installPluginDoubles()));
afterEach(() => plugins.restore());

const clusterPages = (hub: ReturnType<typeof hubStandIn>) =>
  hub.calls.filter((c) => c.method === 'GET' && c.path.startsWith('/api/compute-clusters?')).map((c) => c.path);

describe('compute clusters', () => {
  it('reads pages of 100 until the total is reached', async () => {
    const hub = hubStandIn();
    hub.addClusters(Array.from({ length: 230 }, (_, i) => ({ name: `host-${i}` })));
    const listed = await new ComputeClusters(hub.request).listComputeClusters();
    expect(listed.success && listed.results).toHaveLength(230);
    expect(clusterPages(hub)).toEqual([
      '/api/compute-clusters?limit=100&offset=0',
      '/api/compute-clusters?limit=100&offset=100',
      '/api/compute-clusters?limit=100&offset=200',
    ]);
  });

  it('stops at an empty page even when the total promises more', async () => {
    const pages: HubRequest = (_method, path) => {
      const offset = Number(new URL(`http://x${path}`).searchParams.get('offset'));
      return Promise.resolve({ ok: true, status: 200, data: { total: 500, results: offset === 0 ? [{ id: '1', name: 'a' }] : [] } });
    };
    const listed = await new ComputeClusters(pages).listComputeClusters();
    expect(listed).toEqual({ success: true, results: [{ id: '1', name: 'a' }] });
  });

  it('stops walking at the first cluster of the name', async () => {
    const hub = hubStandIn();
    hub.addClusters(Array.from({ length: 230 }, (_, i) => ({ id: `c${i}`, name: `host-${i}` })));
    const found = await new ComputeClusters(hub.request).findComputeCluster('host-120');
    expect(found).toEqual({ success: true, cluster: expect.objectContaining({ id: 'c120' }) });
    expect(clusterPages(hub)).toHaveLength(2);
  });

  it('finds the cluster again when its create answers 400 because another client created it', async () => {
    const hub = hubStandIn();
    hub.race('lab-mac');
    const found = await new ComputeClusters(hub.request).findOrCreateComputeCluster('lab-mac');
    expect(found).toEqual({ success: true, clusterId: hub.own.clusters[0]!.id });
    expect(hub.calls.map((c) => c.method)).toEqual(['GET', 'POST', 'GET']);
  });

  it('answers the hub refusal text, or the status when the body has none', async () => {
    const refusing: HubRequest = () => Promise.resolve({ ok: false, status: 500, data: '<html>' });
    await expect(new ComputeClusters(refusing).findOrCreateComputeCluster('x')).resolves.toEqual({
      success: false,
      status: 500,
      errorMessage: 'Request failed (500)',
    });
    const hub = hubStandIn();
    hub.unreachable.add('/api/compute-clusters');
    await expect(new ComputeClusters(hub.request).listComputeClusters()).resolves.toEqual({ success: false, errorMessage: 'Failed to fetch' });
  });

  it('counts an unlink answered 404 as done only when the cluster does not list the dataset', async () => {
    const hub = hubStandIn();
    hub.addClusters([{ id: 'c-1', name: 'lab-mac' }]);
    const clusters = new ComputeClusters(hub.request);
    await expect(clusters.unlinkDatasetFromCluster('c-1', 'gone')).resolves.toEqual({ success: true });
    // A 404 while the list still names the dataset stays a failure.
    hub.own.links['c-1'] = ['bob/kept'];
    const stubborn: HubRequest = (method, path, body) =>
      method === 'DELETE' ? Promise.resolve({ ok: false, status: 404, data: { success: false, errorMessage: 'Not here' } }) : hub.request(method, path, body);
    await expect(new ComputeClusters(stubborn).unlinkDatasetFromCluster('c-1', 'kept')).resolves.toEqual({ success: false, status: 404, errorMessage: 'Not here' });
  });
});

describe('dataset registration', () => {
  it.each([
    [400, 'The dataset details are invalid. Please check your inputs and try again.'],
    [422, 'Failed to create dataset. Please try again.'],
    [429, 'Failed to create dataset. Please try again.'],
    [503, 'An internal error occurred while creating the dataset. Please try again.'],
  ])('answers %i with its text', async (status, errorMessage) => {
    const hub = hubStandIn();
    hub.upsertStatus('a', status);
    const registration = { name: 'a', podDisplayName: 'A', description: '', configuration: {} };
    await expect(registerDataset(hub.request, registration)).resolves.toEqual({ success: false, status, errorMessage });
  });

  it('tells whether the hub already had the dataset', async () => {
    const hub = hubStandIn();
    const registration = { name: 'a', podDisplayName: 'A', description: '', configuration: {} };
    await expect(registerDataset(hub.request, registration)).resolves.toEqual({ success: true, alreadyExisted: false });
    await expect(registerDataset(hub.request, registration)).resolves.toEqual({ success: true, alreadyExisted: true });
  });
});

describe('the cluster of this computer', () => {
  it('warns when the cluster of its host name was last used by another installation', async () => {
    const hub = hubStandIn();
    hub.addClusters([{ id: 'c-1', name: 'lab-mac', lastInstallationUuid: 'other-install' }]);
    await expect(new ComputeClusters(hub.request).findOrCreateComputeCluster('lab-mac', 'this-install')).resolves.toEqual({ success: true, clusterId: 'c-1' });
    expect(plugins.logs.map((l) => l.message)).toContain(
      'The compute cluster "lab-mac" was last used by another installation (other-install); computers that share a host name share its datasets',
    );
  });
});
