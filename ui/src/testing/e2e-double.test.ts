import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen } from '../bridge';
import { installE2EDouble, e2eSettingsOverrides } from './e2e-double';
import { proxiedFetch, resetProxyCache } from '../api/proxiedFetch';

afterEach(() => {
  window.__corvantaDouble?.doubles.restore();
  delete window.__corvantaDouble;
  delete window.__corvantaE2E;
  resetProxyCache();
});

describe('the end-to-end double', () => {
  it('takes the script set before the page ran, and answers from the page', async () => {
    window.__corvantaE2E = {
      commands: { get_gpu_data: { ok: { gpuCount: 1, gpus: [] } }, export_recovery_key: { err: 'locked' } },
      webSettings: { hubUrl: 'https://127.0.0.1:4010/hub' },
      deepLinks: ['corvanta-app://projects/7'],
    };
    const double = installE2EDouble();
    expect(window.__corvantaDouble).toBe(double);
    expect(e2eSettingsOverrides()).toEqual({ hubUrl: 'https://127.0.0.1:4010/hub' });
    expect(await invoke('get_gpu_data')).toEqual({ gpuCount: 1, gpus: [] });
    await expect(invoke('export_recovery_key')).rejects.toBe('locked');
    expect(await invoke('plugin:deep-link|get_current')).toEqual(['corvanta-app://projects/7']);
    expect(await invoke('get_proxy_config')).toEqual({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null });

    double.answer('show_window', 'shown');
    expect(await invoke('show_window')).toBe('shown');
    const seen: unknown[] = [];
    listen('logout', (p) => seen.push(p));
    double.emit('logout', { by: 'tray' });
    expect(seen).toEqual([{ by: 'tray' }]);
    expect(double.calls().map((c) => c.command)).toContain('export_recovery_key');
  });

  it('answers the platform health checks and records requests', async () => {
    const double = installE2EDouble();
    const health = await proxiedFetch('https://hub.test/api/health');
    expect(health.status).toBe(200);
    expect((await proxiedFetch('https://hub.test/api/other')).status).toBe(404);
    double.httpAnswer(() => ({ status: 201, body: 'made' }));
    expect(await (await proxiedFetch('https://hub.test/api/x', { method: 'POST', body: 'b' })).text()).toBe('made');
    expect(double.httpRequests().at(-1)).toMatchObject({ url: 'https://hub.test/api/x', method: 'POST', body: 'b' });
  });
});
