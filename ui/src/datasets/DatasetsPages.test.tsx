import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import type { FakeHttpRequest } from '../plugins/testing/plugin-doubles';
import type { HubDatasetRecord } from './listItems';
import { LOCAL_DATA_FOLDER } from '../testing/keychain';
import { clearPodDataCache } from '../pods/localPodData';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
  vi.useRealTimers();
});

const RECORDS: HubDatasetRecord[] = [
  { name: 'desktop-ab12-sales', podDisplayName: 'Sales', podOwner: 'ada', isOnline: true },
  { name: 'desktop-ab12-scans', podOwner: 'ada', isOnline: true, isBusy: true },
  {
    name: 'desktop-ab12-eyes',
    podDisplayName: 'Eyes',
    podOwner: 'ada',
    isOnline: true,
    isDatasourceHealthy: false,
    datasourceIssues: [{ errorCode: 'PATH_MISSING', errorMessage: 'The folder is gone' }],
  },
  { name: 'shared-set', podDisplayName: 'Shared', podOwner: 'bob', isOnline: false },
];

const listRequests = () => (app?.plugins.http.requests ?? []).filter((r) => new URL(r.url).pathname === '/api/pods/ada').map((r) => new URL(r.url).search);

/** The hub list: `pods` per query, `podsCount` as given. */
function serveList(answer: (query: URLSearchParams) => { status?: number; pods?: HubDatasetRecord[]; podsCount?: number }) {
  app!.platform.answer = (request: FakeHttpRequest) => {
    const url = new URL(request.url);
    if (url.pathname !== '/api/pods/ada') return undefined;
    const { status = 200, pods = [], podsCount = pods.length } = answer(url.searchParams);
    return status === 200 ? { status, body: JSON.stringify({ pods, podsCount }) } : { status, body: '' };
  };
}

async function open(path: string, answer: Parameters<typeof serveList>[0]) {
  app = await renderApp({ path, entries: signedInEntries() });
  serveList(answer);
  await screen.findByRole('navigation', { name: 'Main' });
}

const cards = () => screen.queryAllByTestId('dataset-card');
const badgeOf = (title: string) => {
  const card = cards().find((c) => within(c).queryByText(title));
  return card?.querySelector('[data-testid="dataset-state"]')?.getAttribute('aria-label');
};

describe('/datasets', () => {
  it('asks for the first page in order and shows each record with its badge', async () => {
    await open('/datasets', () => ({ pods: RECORDS }));
    await waitFor(() => expect(cards()).toHaveLength(4));
    expect(listRequests()[0]).toBe('?offset=0&limit=8&state=active');
    expect(document.title).toBe('Datasets - Corvanta');
    expect(badgeOf('Sales')).toBe('Online: Dataset online');
    expect(badgeOf('desktop-ab12-scans')).toBe("Busy: This dataset is currently busy with another process. You'll be able to run a task once it's finished.");
    expect(badgeOf('Eyes')).toBe('Error: PATH_MISSING — The folder is gone');
    expect(badgeOf('Shared')).toBe('Offline: Dataset offline');
    expect(screen.getByTestId('datasets-count').textContent).toBe('4 datasets');
    // Nothing runs here without the local pod: every card is remote and shows no class.
    expect(cards().every((card) => within(card).queryByText('Remote'))).toBe(true);
    expect(screen.queryByTestId('dataset-datasource')).toBeNull();
    expect(screen.queryByRole('navigation', { name: 'Dataset pages' })).toBeNull();
    expect(within(cards()[0]!).getByRole('link', { name: 'Sales' }).getAttribute('href')).toBe('/ada/datasets/desktop-ab12-sales');
  });

  it('pages by eight, and a search after paging starts from the first page; the list is read again every 30 s', async () => {
    await open('/datasets', (query) => ({ pods: RECORDS.slice(0, query.get('search') ? 1 : 4), podsCount: query.get('search') ? 1 : 20 }));
    await waitFor(() => expect(cards()).toHaveLength(4));
    const pager = screen.getByRole('navigation', { name: 'Dataset pages' });
    await userEvent.click(within(pager).getByRole('button', { name: 'Go to page 3' }));
    await waitFor(() => expect(listRequests()).toContain('?offset=16&limit=8&state=active'));

    // The clock moves only when the test moves it, so the debounce's edge holds on a busy machine too.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const search = screen.getByTestId('dataset-search');
    fireEvent.change(search, { target: { value: 'sa' } });
    fireEvent.change(search, { target: { value: 'sales' } });
    await act(async () => vi.advanceTimersByTime(249));
    expect(listRequests().some((q) => q.includes('search'))).toBe(false);
    await act(async () => vi.advanceTimersByTime(1));
    await vi.waitFor(() => expect(listRequests()).toContain('?offset=0&limit=8&search=sales&state=active'));
    expect(listRequests().filter((q) => q.includes('search'))).toEqual(['?offset=0&limit=8&search=sales&state=active']);
    await vi.waitFor(() => expect(screen.getByTestId('datasets-count').textContent).toBe('1 dataset'));

    const before = listRequests().length;
    await act(async () => vi.advanceTimersByTime(30_000));
    await vi.waitFor(() => expect(listRequests().length).toBe(before + 1));
    expect(listRequests().at(-1)).toBe('?offset=0&limit=8&search=sales&state=active');
  });

  it('an empty list invites the first connection', async () => {
    await open('/datasets', () => ({ pods: [] }));
    await screen.findByText('Connect your first dataset');
    expect(screen.getByText('Securely connect your dataset using the Corvanta desktop app or Python SDK.')).toBeTruthy();
    expect(screen.queryByTestId('datasets-count')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Use the SDK' }));
    expect(app!.plugins.opened).toContain('https://docs.test/sdk');
  });

  it('a failed list shows the error card with the status', async () => {
    await open('/datasets', () => ({ status: 500 }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('There was an unexpected error while loading your datasets. Details: HTTP 500');
    expect(alert.textContent).toContain('Please click here to try again.');
    expect(within(alert).getByRole('button', { name: 'Try again' })).toBeTruthy();
  });
});

describe('/datasets/archived', () => {
  it('lists the archived records with their chip, and says so when none are found', async () => {
    await open('/datasets/archived', (query) => ({ pods: query.get('state') === 'archived' && !query.get('search') ? [RECORDS[0]!] : [] }));
    await waitFor(() => expect(listRequests()).toContain('?offset=0&limit=8&state=archived'));
    await waitFor(() => expect(cards()).toHaveLength(1));
    expect(document.title).toBe('Archived datasets - Corvanta');
    expect(within(cards()[0]!).getByText('Archived')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Connect dataset' })).toBeNull();

    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.change(screen.getByTestId('dataset-search'), { target: { value: 'zzz' } });
    await act(async () => vi.advanceTimersByTime(250));
    await screen.findByText('No archived datasets found');
    expect(screen.getByText('Try adjusting your filters or search keywords, or connect a new dataset.')).toBeTruthy();
    expect(screen.getByTestId('datasets-count').textContent).toBe('No datasets');
  });
});

describe('datasets of this computer', () => {
  // The user's pod file: a CSV dataset, and a DICOM one taken offline.
  const POD_FILE = {
    podName: 'desktop-ab12',
    hostname: 'host',
    podConfig: {
      name: 'desktop-ab12',
      username: 'ada',
      version: '2.4.1',
      datasources: [
        { name: 'desktop-ab12-sales', datasource: 'CSVSource', data_config: { datasource_args: { path: '/data/sales.csv' } } },
        { name: 'desktop-ab12-scans', datasource: 'DICOMSource', data_config: { datasource_args: { path: '/data/scans' } } },
      ],
    },
    podUserInputs: { 'desktop-ab12-sales': { name: 'Sales', enabled: true }, 'desktop-ab12-scans': { name: 'Scans', enabled: false } },
  };

  it('takes the class from the pod file and marks local and remote; local datasets connect while the pod state is unknown', async () => {
    // The pod records are kept for the page's life: earlier cases loaded this user's empty one.
    clearPodDataCache();
    app = await renderApp({ path: '/datasets', entries: signedInEntries() });
    app.plugins.dirs.add(`${LOCAL_DATA_FOLDER}/pod-config`);
    app.plugins.files.set(`${LOCAL_DATA_FOLDER}/pod-config/user-1.json`, new TextEncoder().encode(JSON.stringify(POD_FILE)));
    serveList(() => ({ pods: [...RECORDS.slice(0, 2), { ...RECORDS[3]!, name: 'desktop-ab12-sales', datasource: 'ImageSource' }] }));
    await screen.findByRole('navigation', { name: 'Main' });
    await waitFor(() => expect(screen.getAllByTestId('dataset-datasource').map((el) => el.textContent)).toEqual(['CSV', 'DICOM (General)', 'CSV']));
    const [sales, scans, bobs] = cards();
    expect(within(sales!).getByText('Local')).toBeTruthy();
    expect(within(scans!).getByText('Local')).toBeTruthy();
    // Another owner's dataset of the same name is not this computer's.
    expect(within(bobs!).getByText('Remote')).toBeTruthy();
    // No orchestrator answers here: the pod's state stays unknown, so neither counts as taken offline yet.
    expect(badgeOf('Sales')).toBe('Connecting: Dataset connecting');
    expect(badgeOf('desktop-ab12-scans')).toBe('Connecting: Dataset connecting');
    expect(badgeOf('Shared')).toBe('Offline: Dataset offline');
  });
});
