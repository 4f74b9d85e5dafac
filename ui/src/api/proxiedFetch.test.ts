import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { proxiedFetch, proxyFrom, resetProxyCache, setAppVersion } from './proxiedFetch';
import { headerOf } from '../testing/render';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
  resetProxyCache();
  setAppVersion('15.44.25');
  plugins.http.answer(() => ({ status: 200, body: 'ok' }));
});
afterEach(() => plugins.restore());

describe('proxyFrom', () => {
  it.each([
    [{ proxyUrl: '  ', proxyUsername: 'u', proxyPassword: 'p', noProxy: null }, undefined],
    [{ proxyUrl: ' http://proxy:3128 ', proxyUsername: 'u', proxyPassword: '', noProxy: ' ' }, { all: { url: 'http://proxy:3128' } }],
    [
      { proxyUrl: 'http://proxy:3128', proxyUsername: 'u', proxyPassword: 'p', noProxy: ' localhost,.corp ' },
      { all: { url: 'http://proxy:3128', basicAuth: { username: 'u', password: 'p' }, noProxy: 'localhost,.corp' } },
    ],
  ])('%j', (stored, expected) => expect(proxyFrom(stored)).toEqual(expected));
});

describe('proxiedFetch', () => {
  it('reads the proxy once, sends the product user agent and the proxy', async () => {
    let reads = 0;
    plugins.bridge.handle('get_proxy_config', () => {
      reads += 1;
      return { proxyUrl: 'http://proxy:3128', proxyUsername: null, proxyPassword: null, noProxy: null };
    });
    await proxiedFetch('https://hub.test/a');
    await proxiedFetch('https://hub.test/b', { method: 'POST', headers: { 'x-a': '1' } });
    expect(reads).toBe(1);
    const [first, second] = plugins.http.requests;
    expect(headerOf(first!, 'user-agent')).toBe('Corvanta Desktop App 15.44.25');
    expect(first!.proxy).toEqual({ all: { url: 'http://proxy:3128' } });
    expect(headerOf(second!, 'x-a')).toBe('1');
    expect(headerOf(second!, 'origin')).toBe('');
    resetProxyCache();
    await proxiedFetch('https://hub.test/c');
    expect(reads).toBe(2);
  });

  it('fails the waiting request when the proxy cannot be read, and reads again next time', async () => {
    let fail = true;
    plugins.bridge.handle('get_proxy_config', () => {
      if (fail) throw 'keychain locked';
      return { proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null };
    });
    await expect(proxiedFetch('https://hub.test/a')).rejects.toBe('keychain locked');
    fail = false;
    await expect(proxiedFetch('https://hub.test/a')).resolves.toBeInstanceOf(Response);
    expect(plugins.http.requests[0]!.proxy).toBeNull();
  });
});
