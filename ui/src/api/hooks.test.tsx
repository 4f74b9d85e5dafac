import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { installPluginDoubles, type FakeHttpAnswer, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { resetProxyCache } from './proxiedFetch';
import { fetchForKey, failureText, useApiGet, useApiSend } from './hooks';
import { RequestError } from './request';
import { headerOf, signedInSession, TestProviders } from '../testing/render';
import { useToasts } from '../toasts/Toasts';
import { proxiedFetch } from './proxiedFetch';

let plugins: PluginDoubles;
const wrapper = ({ children }: { children: ReactNode }) => <TestProviders>{children}</TestProviders>;

beforeEach(() => {
  plugins = installPluginDoubles();
  resetProxyCache();
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
});
afterEach(() => plugins.restore());

const answer = (a: FakeHttpAnswer) => plugins.http.answer(() => a);

describe('useApiGet', () => {
  it('reads JSON from the hub with the bearer token and the user agent', async () => {
    answer({ status: 200, body: '{"total":3}' });
    const { result } = renderHook(() => useApiGet<{ total: number }>('/api/models/requests'), { wrapper });
    await waitFor(() => expect(result.current.data).toEqual({ total: 3 }));
    const [request] = plugins.http.requests;
    expect(request!.url).toBe('https://hub.test/api/models/requests');
    expect(headerOf(request!, 'authorization')).toBe('Bearer token-1');
    expect(headerOf(request!, 'user-agent')).toMatch(/^Corvanta Desktop App /);
    expect(result.current.statusCode).toBe(200);
  });

  it.each([
    [{ status: 500, statusText: '', body: '' }, 'HTTP 500'],
    [{ status: 404, statusText: 'Not Found', body: '' }, 'HTTP 404 | Not Found'],
    [{ status: 200, body: '{"success":false,"errorMessage":"No access"}' }, 'No access'],
  ])('fails %j with %j', async (a, text) => {
    answer(a);
    const { result } = renderHook(() => useApiGet('/api/x'), { wrapper });
    await waitFor(() => expect(result.current.error?.message).toBe(text));
    expect(result.current.statusCode).toBe(a.status);
  });

  it('sends the token only to the configured API origins', async () => {
    answer({ status: 200, body: '{}' });
    const { result } = renderHook(() => useApiGet('https://elsewhere.example/data.json'), { wrapper });
    await waitFor(() => expect(result.current.data).toEqual({}));
    expect(headerOf(plugins.http.requests[0]!, 'authorization')).toBeUndefined();
  });

  it('fetches nothing while the token is needed and absent, or the URL is empty', async () => {
    const noToken = ({ children }: { children: ReactNode }) => <TestProviders session={signedInSession('')}>{children}</TestProviders>;
    renderHook(() => useApiGet('/api/x'), { wrapper: noToken });
    renderHook(() => useApiGet(''), { wrapper });
    await new Promise((r) => setTimeout(r, 20));
    expect(plugins.http.requests).toHaveLength(0);
  });
});

function useSendWithToasts(options: Parameters<typeof useApiSend>[0]) {
  return { send: useApiSend(options), toasts: useToasts().toasts };
}

describe('useApiSend', () => {
  it('reports a non-2xx JSON answer without errorMessage as the error "HTTP <status>"', async () => {
    answer({ status: 500, body: '{"detail":"boom"}' });
    const onFailure = vi.fn();
    const onSuccess = vi.fn();
    const { result } = renderHook(() => useSendWithToasts({ url: '/api/projects', method: 'POST', onFailure, onSuccess, errorToastProps: { content: 'Could not save' } }), { wrapper });
    await act(() => result.current.send.sendRequest(undefined, { name: 'p' }));
    expect(result.current.send.error).toBe('HTTP 500');
    expect(onFailure).toHaveBeenCalledWith('HTTP 500');
    expect(onSuccess).not.toHaveBeenCalled();
    expect(plugins.logs.map((l) => l.message)).toContain(
      'POST request for URL: https://hub.test/api/projects failed with error: HTTP 500, User ID: user-1, Username: ada',
    );
    expect(result.current.toasts).toHaveLength(1);
    expect(result.current.toasts[0]!.type).toBe('error');
    expect(new TextDecoder().decode(plugins.http.requests[0]!.body!)).toBe('{"name":"p"}');
  });

  it.each([
    ['json', { status: 403, body: '{"success":false,"errorMessage":"Forbidden here"}' }, 'Forbidden here'],
    ['text', { status: 400, body: 'bad input' }, 'Error: bad input'],
    ['json', { error: 'connection refused' }, 'connection refused'],
  ] as const)('%s answer %j reports %j', async (responseType, a, text) => {
    answer(a);
    const { result } = renderHook(() => useApiSend({ url: '/api/x', responseType }), { wrapper });
    await act(() => result.current.sendRequest());
    expect(result.current.error).toBe(text);
  });

  it('stores data, shows the success toast and calls onSuccess on a 2xx answer', async () => {
    answer({ status: 201, body: '{"id":7}' });
    const onSuccess = vi.fn();
    const { result } = renderHook(() => useSendWithToasts({ url: '/api/x', method: 'PUT', onSuccess, successToastProps: { content: 'Saved' } }), { wrapper });
    let value: unknown;
    await act(async () => {
      value = await result.current.send.sendRequest();
    });
    expect(value).toEqual({ id: 7 });
    expect(result.current.send.data).toEqual({ id: 7 });
    expect(result.current.send.error).toBeUndefined();
    expect(onSuccess).toHaveBeenCalledWith({ id: 7 });
    expect(result.current.toasts[0]).toMatchObject({ type: 'success', content: 'Saved' });
    expect(result.current.send.isLoading).toBe(false);
  });

  it('resolves a URL override against the API and keeps the token from other origins', async () => {
    answer({ status: 200, body: '{}' });
    const { result } = renderHook(() => useApiSend({ api: 'am', url: '/a' }), { wrapper });
    await act(() => result.current.sendRequest('/b'));
    await act(() => result.current.sendRequest('https://upload.example/put'));
    expect(plugins.http.requests.map((r) => [r.url, headerOf(r, 'authorization')])).toEqual([
      ['https://am.test/b', 'Bearer token-1'],
      ['https://upload.example/put', undefined],
    ]);
  });
});

describe('fetchForKey', () => {
  it('throws a request error carrying the hub failure record', async () => {
    answer({ status: 409, body: '{"success":false,"errorMessage":"Taken"}' });
    const failure = await fetchForKey(['https://hub.test/api/x', true, signedInSession(), proxiedFetch, 'UA', () => true]).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(RequestError);
    expect(failure).toMatchObject({ message: 'HTTP 409', status: 409, info: { success: false, errorMessage: 'Taken' } });
  });
});

it('failureText never calls a non-2xx answer a success', () => {
  expect(failureText(502, null, 'json')).toBe('HTTP 502');
  expect(failureText(502, '<html>', 'json')).toBe('HTTP 502');
  expect(failureText(400, 'x', 'text')).toBe('Error: x');
});
