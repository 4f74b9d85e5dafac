import { describe, expect, it } from 'vitest';
import type { HubRequest } from '../../pods/hubApi';
import { LOCAL_CLUSTER_FAILED, NO_CLUSTER_CHOSEN, resolveComputeClusterIds } from './clusters';

/** A hub of clusters, recording the calls. */
function hub(clusters: { id: string; name: string }[], create: { status: number; id?: string } = { status: 201, id: 'new' }) {
  const calls: string[] = [];
  const request: HubRequest = async (method, path, body) => {
    calls.push(`${method} ${path}`);
    if (method === 'GET') return { ok: true, status: 200, data: { results: clusters, total: clusters.length } };
    if (create.status >= 300) return { ok: false, status: create.status, data: { errorMessage: 'refused' } };
    return { ok: true, status: create.status, data: { id: create.id, name: (body as { name: string }).name } };
  };
  return { request, calls };
}

const local = { clusterLinkingEnabled: false, runMode: 'remote' as const, chosenClusterIds: ['chosen'], storedHostname: 'lab-pc' };

describe('the compute clusters of a new dataset', () => {
  it('with the run-mode choice off: the cluster named after this computer, whatever was chosen', async () => {
    const h = hub([{ id: 'c7', name: 'lab-pc' }]);
    expect(await resolveComputeClusterIds(h.request, local)).toEqual({ success: true, computeClusterIds: ['c7'] });
  });

  it('creates the local cluster when none has its name', async () => {
    const h = hub([{ id: 'c1', name: 'other' }]);
    expect(await resolveComputeClusterIds(h.request, { ...local, runMode: 'local' })).toEqual({ success: true, computeClusterIds: ['new'] });
    expect(h.calls.at(-1)).toMatch(/^POST /);
  });

  it('answers the one failure text when the hub refuses', async () => {
    const h = hub([], { status: 500 });
    expect(await resolveComputeClusterIds(h.request, { ...local, runMode: 'local' })).toEqual({ success: false, errorMessage: LOCAL_CLUSTER_FAILED });
  });

  it('remote: the chosen clusters, at least one', async () => {
    const h = hub([]);
    const remote = { ...local, clusterLinkingEnabled: true };
    expect(await resolveComputeClusterIds(h.request, remote)).toEqual({ success: true, computeClusterIds: ['chosen'] });
    expect(await resolveComputeClusterIds(h.request, { ...remote, chosenClusterIds: [] })).toEqual({ success: false, errorMessage: NO_CLUSTER_CHOSEN });
    expect(h.calls).toEqual([]);
  });
});
