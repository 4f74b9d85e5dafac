import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { installPluginDoubles, type FakeHttpAnswer, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { resetProxyCache } from '../api/proxiedFetch';
import { TestProviders } from '../testing/render';
import { TEST_SETTINGS } from '../testing/fixtures';
import { platformRetryDelay, useConnectivity } from './connectivity';

const HUB = 'https://hub.test/api/health';
const AM = 'https://am.test/api/health';
const RELEASES = TEST_SETTINGS.releaseListUrl;

let plugins: PluginDoubles;
let answers: Record<string, FakeHttpAnswer>;
const wrapper = ({ children }: { children: ReactNode }) => <TestProviders>{children}</TestProviders>;

function setBrowserOnline(online: boolean) {
  Object.defineProperty(navigator, 'onLine', { value: online, configurable: true });
  window.dispatchEvent(new Event(online ? 'online' : 'offline'));
}

beforeEach(() => {
  vi.useFakeTimers();
  plugins = installPluginDoubles();
  resetProxyCache();
  answers = { [HUB]: { status: 200, body: '{}' }, [AM]: { status: 200, body: '{}' }, [RELEASES]: { status: 200, body: '{}' } };
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  plugins.http.answer((r) => answers[r.url] ?? { status: 404, body: '' });
});
afterEach(() => {
  plugins.restore();
  // While the hooks are still mounted, so that the request cache hears it too.
  setBrowserOnline(true);
  vi.useRealTimers();
});

const count = (url: string) => plugins.http.requests.filter((r) => r.url === url).length;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function mount() {
  const hook = renderHook(() => useConnectivity(), { wrapper });
  await advance(50);
  return hook;
}

describe('useConnectivity', () => {
  it('reads the release list every 60 s, also while the browser is offline; the platform checks once', async () => {
    const { result } = await mount();
    expect(result.current).toMatchObject({ isLoading: false, isOnline: true, isInternetDisconnected: false });
    expect([count(HUB), count(AM), count(RELEASES)]).toEqual([1, 1, 1]);
    await advance(60_000);
    expect([count(HUB), count(AM), count(RELEASES)]).toEqual([1, 1, 2]);

    await act(async () => setBrowserOnline(false));
    expect(result.current.isInternetDisconnected).toBe(true);
    await advance(60_000);
    expect(count(RELEASES)).toBe(3);
  });

  it('reads the release list again on focus and on reconnect, merging requests within 1 s', async () => {
    await mount();
    await advance(1_500);
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      window.dispatchEvent(new Event('focus'));
    });
    await advance(100);
    expect(count(RELEASES)).toBe(2);
    await act(async () => void window.dispatchEvent(new Event('focus')));
    await advance(100);
    expect(count(RELEASES)).toBe(2);
    // A second apart is no longer the same request.
    await advance(1_000);
    await act(async () => void window.dispatchEvent(new Event('focus')));
    await advance(100);
    expect(count(RELEASES)).toBe(3);

    await advance(1_100);
    await act(async () => setBrowserOnline(false));
    await act(async () => setBrowserOnline(true));
    await advance(100);
    expect(count(RELEASES)).toBe(4);
  });

  it.each([
    // release list answer, internet error, disconnected
    [{ status: 200, body: '{}' }, false, false],
    [{ status: 503, body: '' }, true, true],
    [{ status: 404, body: '' }, true, true],
    // Never answered: not disconnected while the browser is online.
    [{ error: 'connection refused' }, true, false],
  ])('release list %j: internet error %s, disconnected %s', async (answer, failed, disconnected) => {
    answers[RELEASES] = answer;
    const { result } = await mount();
    expect(!!result.current.internetConnectionError).toBe(failed);
    expect(result.current.isInternetDisconnected).toBe(disconnected);
    expect(result.current.isOnline).toBe(!failed);
  });

  it('asks a failing hub again with back-off until it recovers', async () => {
    answers[HUB] = { status: 503, body: '' };
    const { result } = await mount();
    expect(result.current).toMatchObject({ hubResponseStatusCode: 503, isOnline: false, isInternetDisconnected: false });
    expect(result.current.hubError?.message).toBe('HTTP 503');
    await advance(4_900);
    expect(count(HUB)).toBe(1);
    await advance(200);
    expect(count(HUB)).toBe(2);
    answers[HUB] = { status: 200, body: '{}' };
    await advance(10_000);
    expect(count(HUB)).toBe(3);
    expect(result.current).toMatchObject({ hubError: undefined, hubResponseStatusCode: 200, isOnline: true });
    // Healthy again: no more asking.
    await advance(120_000);
    expect(count(HUB)).toBe(3);
  });

  it.each([
    [1, 5_000],
    [2, 10_000],
    [3, 20_000],
    [4, 40_000],
    [5, 60_000],
    [12, 60_000],
  ])('the retry %i waits %i ms', (retry, delay) => {
    expect(platformRetryDelay(retry)).toBe(delay);
  });
});
