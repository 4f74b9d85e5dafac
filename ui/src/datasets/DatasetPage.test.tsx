import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { encode } from '@msgpack/msgpack';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import { LOCAL_DATA_FOLDER } from '../testing/keychain';
import { clearPodDataCache } from '../pods/localPodData';
import type { FakeHttpAnswer, FakeHttpRequest } from '../plugins/testing/plugin-doubles';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
  vi.useRealTimers();
});

const SCHEMA_URL = 'https://storage.test/schemas/remote-set.msgpack?signature=abc';

interface Hub {
  record: Record<string, unknown>;
  linked: number;
  posts: { path: string; body: unknown }[];
}

function serve(hub: Hub) {
  app!.platform.answer = (request: FakeHttpRequest): FakeHttpAnswer | undefined => {
    const url = new URL(request.url);
    if (request.url.startsWith('https://storage.test/')) {
      if (request.headers.some(([name]) => name.toLowerCase() === 'authorization')) return { status: 403, body: '' };
      return { status: 200, body: encode({ tables: [{ name: 'main', features: [{ featureName: 'age', dtype: 'int', semanticType: 'continuous' }] }], metadata: { schema_type: 'full' }, number_of_records: 7 }) };
    }
    if (/^\/api\/pods\/(ada|bob)\/remote-set$/.test(url.pathname) && request.method === 'GET') return { status: 200, body: JSON.stringify(hub.record) };
    if (url.pathname === '/api/pods/ada/remote-set' && request.method === 'POST') {
      hub.posts.push({ path: url.pathname, body: JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) });
      hub.record = { ...hub.record, state: 'ARCHIVED' };
      return { status: 200, body: '{}' };
    }
    if (url.pathname === '/api/pods/ada/remote-set/projects') return { status: 200, body: JSON.stringify({ results: [], total: hub.linked }) };
    return undefined;
  };
}

async function open(path: string, hub: Hub) {
  clearPodDataCache();
  app = await renderApp({ path, entries: signedInEntries() });
  serve(hub);
  await screen.findByRole('navigation', { name: 'Main' });
}

const hubOf = (over: Record<string, unknown> = {}): Hub => ({
  record: { name: 'remote-set', podOwner: 'ada', podDisplayName: 'Remote set', isOnline: true, schemaDownloadUrl: SCHEMA_URL, ...over },
  linked: 1,
  posts: [],
});

describe('dataset page', () => {
  it('decodes the signed schema without the hub token and shows its status', async () => {
    await open('/ada/datasets/remote-set', hubOf());
    const tab = await screen.findByTestId('schema-tab');
    await waitFor(() => expect(within(tab).getByText('age')).toBeTruthy());
    expect(within(tab).getByText('Generated')).toBeTruthy();
    expect(within(tab).getByText('1 fields')).toBeTruthy();
    const storage = app!.plugins.http.requests.filter((r) => r.url.startsWith('https://storage.test/'));
    expect(storage.length).toBeGreaterThan(0);
    expect(storage.every((r) => !r.headers.some(([n]) => n.toLowerCase() === 'authorization'))).toBe(true);
  });

  it("a dataset of another machine: remote texts, no toggle, archive reports the hub's outcome", async () => {
    const hub = hubOf();
    await open('/ada/datasets/remote-set?view=settings', hub);
    const tab = await screen.findByTestId('settings-tab');
    await waitFor(() => expect(within(tab).getAllByText('This dataset is hosted on another machine. Its cache cannot be cleared from within the desktop app.').length).toBeGreaterThan(0));
    expect(within(tab).getAllByText('This dataset is hosted on another machine. Its EHR data cannot be refreshed from within the desktop app.').length).toBeGreaterThan(0);
    expect((within(tab).getByRole('button', { name: 'Take offline' }) as HTMLButtonElement).disabled).toBe(true);
    // The cache file of a dataset that is not here is never looked at.
    expect(app!.plugins.bridge.calls.some((call) => call.command === 'plugin:fs|stat')).toBe(false);

    await userEvent.click(within(tab).getByRole('button', { name: 'Archive dataset' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText(/currently linked to 1 project\. Archiving this dataset will unlink it from this project\./)).toBeTruthy();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Yes, archive dataset' }));
    await screen.findByText(/has been successfully archived and unlinked from any projects\./);
    expect(hub.posts).toEqual([{ path: '/api/pods/ada/remote-set', body: { archive: true } }]);
  });

  it('settings asked for by a viewer who is not the owner shows the schema tab', async () => {
    await open('/bob/datasets/remote-set?view=settings', hubOf({ podOwner: 'bob' }));
    await screen.findByTestId('schema-tab');
    expect(screen.queryByTestId('settings-tab')).toBeNull();
    expect(screen.queryByRole('tab', { name: 'Settings' })).toBeNull();
    expect(within(screen.getByTestId('dataset-details')).getByText('bob')).toBeTruthy();
  });

  it.each([
    ['absent', false, /^Clear cache: Cache empty\. Clearing not required\.$/],
    ['present', true, /^Clear cache: Updated \d{1,2} \w{3} \d{4} \d{2}:\d{2}$/],
  ])('a dataset of this computer shows its cache file state (%s)', async (_name, present, title) => {
    clearPodDataCache();
    app = await renderApp({ path: '/ada/datasets/remote-set?view=settings', entries: signedInEntries() });
    const podFile = {
      podName: 'desktop-ab12',
      hostname: 'host',
      podConfig: { name: 'desktop-ab12', username: 'ada', datasources: [{ name: 'remote-set', datasource: 'CSVSource' }] },
      podUserInputs: { 'remote-set': { name: 'Remote set', enabled: true } },
    };
    app.plugins.dirs.add(`${LOCAL_DATA_FOLDER}/pod-config`);
    app.plugins.files.set(`${LOCAL_DATA_FOLDER}/pod-config/user-1.json`, new TextEncoder().encode(JSON.stringify(podFile)));
    if (present) app.plugins.files.set('/home/test/.corvanta/cache/datasets/remote-set_cache.sqlite', new Uint8Array([1]));
    serve(hubOf());
    const tab = await screen.findByTestId('settings-tab');
    const heading = await within(tab).findByRole('heading', { name: title });
    expect(heading).toBeTruthy();
    expect(within(tab).queryByText(/hosted on another machine/)).toBeNull();
  });

  it('reads the processing numbers again every 10 s, and not the schema', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await open('/ada/datasets/remote-set?view=info', hubOf({ fileProcessingMetadata: { totalFilesFound: 4 } }));
    await screen.findByTestId('info-tab');
    const count = (prefix: string) => app!.plugins.http.requests.filter((r) => r.url.startsWith(prefix) && r.method === 'GET').length;
    await waitFor(() => expect(count('https://storage.test/')).toBe(1));
    const before = count('https://hub.test/api/pods/ada/remote-set');
    await act(async () => vi.advanceTimersByTime(10_000));
    await waitFor(() => expect(count('https://hub.test/api/pods/ada/remote-set')).toBe(before + 1));
    await act(async () => vi.advanceTimersByTime(10_000));
    await waitFor(() => expect(count('https://hub.test/api/pods/ada/remote-set')).toBe(before + 2));
    expect(count('https://storage.test/')).toBe(1);
  });
});
