import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { logger } from '../telemetry/logger';
import { sendDatasetConnectionEvent } from './heap';

let plugins: PluginDoubles;
beforeEach(() => (plugins = installPluginDoubles()));
afterEach(() => {
  vi.restoreAllMocks();
  plugins.restore();
});

const settings = { trackUrl: 'https://heap.test/api/track', appId: 'env-1' };
const now = () => new Date('2026-12-27T03:00:00.000Z');

describe('dataset connection analytics', () => {
  it('posts the event with the fallbacks for an unnamed dataset of no type', async () => {
    const sent: { url: string; init?: RequestInit }[] = [];
    const fetcher = (url: string, init?: RequestInit) => {
      sent.push({ url, init });
      return Promise.resolve(new Response('{}', { status: 200 }));
    };
    await sendDatasetConnectionEvent(settings, { event: 'Dataset Connection Error', username: 'bob', errorMessage: 'boom' }, { fetcher, now });
    expect(sent).toHaveLength(1);
    expect(sent[0]!.url).toBe(settings.trackUrl);
    expect(JSON.parse(String(sent[0]!.init?.body))).toEqual({
      app_id: 'env-1',
      identity: 'bob',
      event: 'Dataset Connection Error',
      properties: { dataset_name: 'Unknown dataset name.', type: 'Unknown dataset type.', error_message: 'boom' },
      timestamp: '2026-12-27T03:00:00.000Z',
    });
  });

  it.each([
    ['no user name', undefined, () => Promise.resolve(new Response('{}')), 'error', 'Username required when sending event to Heap'],
    ['a refusal', 'bob', () => Promise.resolve(new Response('no', { status: 400 })), 'warn', "Heap 'Dataset Connection Success' event returned non-200 response"],
    ['no answer', 'bob', () => Promise.reject(new TypeError('offline')), 'error', 'Error sending event to Heap'],
  ] as const)('reports %s and never throws', async (_case, username, fetcher, level, line) => {
    const spy = vi.spyOn(logger, level);
    await expect(sendDatasetConnectionEvent(settings, { event: 'Dataset Connection Success', username }, { fetcher, now })).resolves.toBeUndefined();
    expect(spy.mock.calls.map((call) => call[0])).toContain(line);
  });
});
