import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { resetProxyCache } from '../../api/proxiedFetch';
import { installPluginDoubles, type PluginDoubles } from '../../plugins/testing/plugin-doubles';
import { TestProviders } from '../../testing/render';
import { useProjectLimits } from './useProjectLimits';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
  resetProxyCache();
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
});
afterEach(() => plugins.restore());

const wrapper = ({ children }: { children: ReactNode }) => <TestProviders>{children}</TestProviders>;

describe('useProjectLimits', () => {
  it('reports the tightest inference limit and reads the limits again on request', async () => {
    let used = 2;
    plugins.http.answer((request) => {
      if (new URL(request.url).pathname !== '/api/projects/p%201/limits') return { status: 404, body: '' };
      return {
        status: 200,
        body: JSON.stringify([
          { resourceType: 'MODEL_INFERENCE', limit: 10, totalUsage: 6 },
          { resourceType: 'MODEL_INFERENCE', limit: 5, totalUsage: used },
        ]),
      };
    });
    const { result } = renderHook(() => useProjectLimits('p 1'), { wrapper });
    await waitFor(() => expect(result.current.modelInferenceUsage).toMatchObject({ limit: 5, totalUsage: 2 }));
    expect(result.current.hasRemainingModelInferenceUsage).toBe(true);

    used = 5;
    await act(() => result.current.fetchUsageLimitData());
    await waitFor(() => expect(result.current.modelInferenceUsage).toMatchObject({ limit: 5, totalUsage: 5 }));
    expect(result.current.hasRemainingModelInferenceUsage).toBe(false);
  });

  it('asks nothing without a project and leaves the flag unset', async () => {
    const { result } = renderHook(() => useProjectLimits(undefined), { wrapper });
    await act(async () => new Promise((done) => setTimeout(done, 20)));
    expect(result.current.hasRemainingModelInferenceUsage).toBeUndefined();
    expect(plugins.http.requests).toEqual([]);
  });
});
