import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { resetProxyCache } from '../api/proxiedFetch';
import { TestProviders } from '../testing/render';
import { modelsUsedOf, taskDetailsOf, localTaskLink, useLinkedDatasets, useProjectDetails } from './useProject';

let plugins: PluginDoubles;
const wrapper = ({ children }: { children: ReactNode }) => <TestProviders>{children}</TestProviders>;

beforeEach(() => {
  plugins = installPluginDoubles();
  resetProxyCache();
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  plugins.http.answer((request) => {
    const url = new URL(request.url);
    if (url.pathname === '/api/projects/gone') return { status: 404, statusText: 'Not Found', body: '' };
    if (url.pathname === '/api/projects/p1/pod') return { status: 200, body: JSON.stringify({ results: [{ id: 'a', name: 'a', isOnline: true }, { id: 'b', name: 'b', isOnline: false }], total: 7 }) };
    return { status: 200, body: '{}' };
  });
});
afterEach(() => {
  plugins.restore();
  vi.useRealTimers();
});

const queries = (path: string) => plugins.http.requests.filter((r) => new URL(r.url).pathname === path).map((r) => new URL(r.url).search);

describe('project data hooks', () => {
  it('asks nothing without a project id', async () => {
    renderHook(() => [useProjectDetails(undefined), useLinkedDatasets(undefined)], { wrapper });
    await act(async () => new Promise((done) => setTimeout(done, 20)));
    expect(plugins.http.requests).toEqual([]);
  });

  it('reports the status and error text of a refused project read', async () => {
    const { result } = renderHook(() => useProjectDetails('gone'), { wrapper });
    await waitFor(() => expect(result.current.fetchProjectsStatusCode).toBe(404));
    expect(result.current.fetchProjectsError).toBe('HTTP 404 | Not Found');
  });

  it('linked datasets: totals, a sort, a new search dropping page and sort, and a read every 30 s', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const { result } = renderHook(() => useLinkedDatasets('p1'), { wrapper });
    await waitFor(() => expect(result.current.totalLinkedDatasets).toBe(7));
    expect(result.current.totalOnlineDatasets).toBe(1);
    act(() => result.current.onLinkedDatasetsPageChange(3));
    act(() => result.current.setSortFilter({ column: 'name', direction: 'desc' }));
    await waitFor(() => expect(queries('/api/projects/p1/pod')).toContain('?offset=40&limit=20&sortKey=name&sortOrder=desc'));
    act(() => result.current.setDatasetSearchKeyword('eye'));
    await waitFor(() => expect(queries('/api/projects/p1/pod').at(-1)).toBe('?offset=0&limit=20&search=eye'));
    expect(result.current.hasSearched).toBe(true);
    const before = queries('/api/projects/p1/pod').length;
    await act(async () => vi.advanceTimersByTime(30_000));
    await waitFor(() => expect(queries('/api/projects/p1/pod').length).toBe(before + 1));
  });
});

describe('task details and models used', () => {
  it('builds the task details from the latest record, with the local task link', () => {
    const record = { id: 'd2', name: 'Train', taskTemplateSummary: { id: 't 1', version: 3, tags: ['training'], ownerUsername: 'corvanta', slug: 'train' } };
    expect(taskDetailsOf(record)).toMatchObject({ name: 'Train', version: 3, link: '/corvanta/tasks/train', tags: ['training'] });
    expect(taskDetailsOf(record, localTaskLink)?.link).toBe('/tasks/t%201?showBackLink=true');
    expect(taskDetailsOf({ id: 'd', taskTemplateSummary: { id: 't' } })?.link).toBeUndefined();
    expect(taskDetailsOf(undefined)).toBeUndefined();
  });

  it('adds the referenced models not listed; only the hub list decides approval', () => {
    const hub = [{ modelName: 'm1', modelVersion: 1, state: 'active', modelOwner: 'ada' }];
    const used = modelsUsedOf(hub, [
      { name: 'm1', version: 1, ownerName: 'ada' },
      { name: 'm2', version: 2, ownerName: 'bob' },
    ]);
    expect(used.modelsUsed.map((m) => m.name)).toEqual(['m1', 'm2']);
    expect(used.modelsUsageApprovalPending).toBe(false);
    expect(used.modelsOwnerNamesWithApprovalPending).toBeUndefined();
    const pending = modelsUsedOf([...hub, { modelName: 'm3', state: 'pending', modelOwner: 'eve' }], undefined);
    expect(pending).toMatchObject({ modelsUsageApprovalPending: true, modelsOwnerNamesWithApprovalPending: ['eve'] });
  });
});
