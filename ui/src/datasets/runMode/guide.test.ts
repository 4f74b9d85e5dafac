import { describe, expect, it } from 'vitest';
import type { HubAnswer, HubRequest } from '../../pods/hubApi';
import type { DatasetInputs } from '../buildEntry';
import { NO_SECRETS } from './command';
import { API_KEY_MESSAGES, createComputeClusterApiKey, INITIAL_GUIDE, prepareGuide, returnToConfigPage, type ApiKeyResult } from './guide';

const KEY = { accessKeyID: 'id-1', accessKey: 'secret-1' };

describe('creating a compute cluster API key', () => {
  it.each<[string, HubAnswer | Error, ApiKeyResult]>([
    ['201 with the key', { ok: true, status: 201, data: KEY }, { success: true, apiKey: KEY }],
    ['500', { ok: false, status: 500, data: { errorMessage: 'boom' } }, { success: false, error: 'INTERNAL_ERROR' }],
    ['503', { ok: false, status: 503, data: null }, { success: false, error: 'INTERNAL_ERROR' }],
    ['403', { ok: false, status: 403, data: { errorMessage: 'no' } }, { success: false, error: 'UNKNOWN_ERROR' }],
    ['a dropped request', new Error('connection reset'), { success: false, error: 'UNKNOWN_ERROR' }],
    // A 2xx without the key is no key: the guide would show empty credentials.
    ['200 without the key', { ok: true, status: 200, data: { success: true } }, { success: false, error: 'UNKNOWN_ERROR' }],
  ])('%s', async (_what, answer, result) => {
    const sent: unknown[] = [];
    const request: HubRequest = (method, path, body) => {
      sent.push({ method, path, body });
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    };
    expect(await createComputeClusterApiKey(request, 'c-9')).toEqual(result);
    expect(sent).toEqual([{ method: 'POST', path: '/api/api-key', body: { computeClusterId: 'c-9' } }]);
  });
});

describe('the guide and its key', () => {
  const inputs = { name: 'Eye Study' } as DatasetInputs;
  /** A key maker handing out numbered keys, recording the clusters asked for. */
  function keyMaker(fail?: 'INTERNAL_ERROR' | 'UNKNOWN_ERROR') {
    const asked: string[] = [];
    const createKey = (clusterId: string): Promise<ApiKeyResult> => {
      asked.push(clusterId);
      return Promise.resolve(fail ? { success: false, error: fail } : { success: true, apiKey: { accessKeyID: `id-${asked.length}`, accessKey: `key-${asked.length}` } });
    };
    return { asked, createKey };
  }

  it('keeps one key per cluster across Back and a second submit; another cluster gets its own', async () => {
    const maker = keyMaker();
    const first = await prepareGuide(INITIAL_GUIDE, { inputs, clusterId: 'a', createKey: maker.createKey, secretEnvVars: NO_SECRETS });
    if (!first.success) throw new Error('no guide');
    expect(first.state).toMatchObject({ showGuide: true, keyClusterId: 'a', generatedApiKey: { accessKeyID: 'id-1' }, submittedFormData: inputs });
    const back = returnToConfigPage(first.state);
    expect(back).toEqual({ ...first.state, showGuide: false });
    const again = await prepareGuide(back, { inputs, clusterId: 'a', createKey: maker.createKey, secretEnvVars: NO_SECRETS });
    expect(again.success && again.state.generatedApiKey).toEqual({ accessKeyID: 'id-1', accessKey: 'key-1' });
    const other = await prepareGuide(returnToConfigPage(again.success ? again.state : back), { inputs, clusterId: 'b', createKey: maker.createKey, secretEnvVars: NO_SECRETS });
    expect(other.success && other.state).toMatchObject({ keyClusterId: 'b', generatedApiKey: { accessKeyID: 'id-2' } });
    expect(maker.asked).toEqual(['a', 'b']);
  });

  it.each([
    ['INTERNAL_ERROR', 'An internal error occurred while creating an API key. Please try again.'],
    ['UNKNOWN_ERROR', 'Failed to create API key. Please try again.'],
  ] as const)('a failed key (%s) shows no guide and answers its message', async (error, message) => {
    expect(API_KEY_MESSAGES[error]).toBe(message);
    const result = await prepareGuide(INITIAL_GUIDE, { inputs, clusterId: 'a', createKey: keyMaker(error).createKey, secretEnvVars: NO_SECRETS });
    expect(result).toEqual({ success: false, errorMessage: message });
  });
});
