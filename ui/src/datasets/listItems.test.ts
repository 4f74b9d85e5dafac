import { describe, expect, it } from 'vitest';
import {
  activeDatasetDetails,
  archivedDatasetDetails,
  connectDisabledReason,
  connectingLine,
  countLine,
  datasetsPath,
  datasetState,
  datasetStateBadge,
  initialFilters,
  pageCount,
  placeholderCount,
  toListItem,
  type DatasetState,
  type HubDatasetRecord,
  type LocalDatasetsView,
} from './listItems';

const record = (more: Partial<HubDatasetRecord> = {}): HubDatasetRecord => ({ name: 'desktop-ab12-sales', podOwner: 'ann', ...more });

describe('state of an item', () => {
  it.each<[string, Parameters<typeof datasetState>[0], DatasetState | undefined, DatasetState]>([
    ['its own status wins', { status: 'busy', isLocal: true, isOnline: true }, 'online', 'busy'],
    ['local, the pod loading', { isLocal: true, isDisabled: true }, 'loading', 'loading'],
    ['local and disabled, even when the hub says online', { isLocal: true, isDisabled: true, isOnline: true }, 'online', 'offline'],
    ['local, the pod in error', { isLocal: true }, 'error', 'error'],
    ['local, the pod offline', { isLocal: true, isOnline: true }, 'offline', 'offline'],
    ['local and unhealthy', { isLocal: true, isDatasourceHealthy: false }, 'online', 'error'],
    ['local with a task running on it', { isLocal: true, isTaskRunningOnDataset: true, isBusy: false }, 'online', 'busy'],
    ['local and fine', { isLocal: true }, 'online', 'online'],
    ['remote and disabled', { isDisabled: true, isOnline: true }, undefined, 'offline'],
    ['remote and unhealthy', { isDatasourceHealthy: false, isBusy: true }, undefined, 'error'],
    ['remote and busy on the hub', { isBusy: true, isOnline: true }, undefined, 'busy'],
    ['remote, a task running here does not make it busy', { isTaskRunningOnDataset: true, isOnline: true }, undefined, 'online'],
    ['remote and online', { isOnline: true }, undefined, 'online'],
    ['remote, nothing known', {}, undefined, 'offline'],
  ])('%s', (_what, item, local, state) => {
    expect(datasetState(item, local)).toBe(state);
  });
});

describe('badge', () => {
  it.each<[string, Parameters<typeof datasetStateBadge>[0], { label: string; tooltip: string; look: string }]>([
    ['connecting', { status: 'loading' }, { label: 'Connecting', tooltip: 'Dataset connecting', look: 'spinner' }],
    ['archiving', { status: 'loading', loadingReason: 'archiving' }, { label: 'Archiving', tooltip: 'Dataset archiving', look: 'spinner' }],
    ['unarchiving', { status: 'loading', loadingReason: 'unarchiving' }, { label: 'Unarchiving', tooltip: 'Dataset unarchiving', look: 'spinner' }],
    ['disconnecting', { status: 'loading', loadingReason: 'disconnecting' }, { label: 'Disconnecting', tooltip: 'Dataset disconnecting', look: 'spinner' }],
    ['a reason only counts while loading', { status: 'online', loadingReason: 'archiving' }, { label: 'Online', tooltip: 'Dataset online', look: 'greenDot' }],
    ['offline', { status: 'offline' }, { label: 'Offline', tooltip: 'Dataset offline', look: 'pinkDot' }],
    [
      'busy',
      { status: 'busy' },
      { label: 'Busy', tooltip: "This dataset is currently busy with another process. You'll be able to run a task once it's finished.", look: 'purplePulse' },
    ],
    ['error without issues', { status: 'error', datasourceIssues: [{ errorMessage: 'no code' }] }, { label: 'Error', tooltip: "There's a problem accessing the data. The dataset may have been moved or renamed.", look: 'pinkWarning' }],
    [
      'error with issues: one line each, the parts that are there',
      {
        status: 'error',
        datasourceIssues: [
          { errorCode: 'PATH_MISSING', errorMessage: 'Folder gone', unhealthySince: '2026-03-05T09:07:00' },
          { errorCode: 'NO_ACCESS' },
          { errorMessage: 'left out: no code' },
        ],
      },
      { label: 'Error', tooltip: 'PATH_MISSING — Folder gone — Failing since 5 Mar 2026 09:07; NO_ACCESS', look: 'pinkWarning' },
    ],
  ])('%s', (_what, item, badge) => {
    expect(datasetStateBadge(item)).toMatchObject(badge);
  });
});

describe('the list query', () => {
  it.each([
    ['the first request of /datasets', initialFilters('active'), '/api/pods/ann?offset=0&limit=8&state=active'],
    ['the archived page', initialFilters('archived'), '/api/pods/ann?offset=0&limit=8&state=archived'],
    ['a search on page one', { ...initialFilters('active'), search: 'eye scans' }, '/api/pods/ann?offset=0&limit=8&search=eye+scans&state=active'],
    ['page three', { ...initialFilters('active'), offset: '16' }, '/api/pods/ann?offset=16&limit=8&state=active'],
    ['excluded datasets, comma joined', { ...initialFilters('active', 20), excluded: ['a', 'b'] }, '/api/pods/ann?offset=0&limit=20&state=active&excluded=a%2Cb'],
    ['an empty exclusion list is left out', { ...initialFilters('active'), excluded: [] }, '/api/pods/ann?offset=0&limit=8&state=active'],
  ])('%s', (_what, filters, path) => {
    expect(datasetsPath('ann', filters)).toBe(path);
  });
});

const view = (more: Partial<LocalDatasetsView> = {}): LocalDatasetsView => ({
  username: 'ann',
  podData: {
    podConfig: { name: 'desktop-ab12', username: 'ann', datasources: [{ name: 'desktop-ab12-sales', datasource: 'CSVSource' }, { name: 'desktop-ab12-off', datasource: 'FancySource' }] },
    podUserInputs: { 'desktop-ab12-off': { enabled: false } },
  },
  podStateKnown: true,
  localState: (name) => (name === 'desktop-ab12-off' ? 'offline' : 'online'),
  ...more,
});

describe('what /datasets adds', () => {
  it('a local dataset: its class and format from the local configuration', () => {
    expect(activeDatasetDetails(record({ datasource: 'DICOMSource', isOnline: false }), view())).toEqual({
      isLocal: true,
      isDisabled: false,
      isTaskRunningOnDataset: false,
      datasource: 'CSVSource',
      datasetFormat: 'CSV',
      url: '/ann/datasets/desktop-ab12-sales',
      status: 'online',
      taskCompatibility: 'compatible',
    });
  });

  it('another owner of the same name is not local, and the hub class is not taken', () => {
    const details = activeDatasetDetails(record({ podOwner: 'bob', datasource: 'DICOMSource', isOnline: true }), view());
    expect(details).toMatchObject({ isLocal: false, datasource: 'CSVSource', status: 'online', url: '/ann/datasets/desktop-ab12-sales' });
    expect(details.datasetFormat).toBeUndefined();
  });

  it('a dataset missing from the local configuration carries no class', () => {
    expect(activeDatasetDetails(record({ name: 'elsewhere', datasource: 'CSVSource', isOnline: true }), view())).toMatchObject({ isLocal: false, datasource: undefined, taskCompatibility: 'unknown', status: 'online' });
  });

  it('an unknown class keeps its raw name', () => {
    expect(activeDatasetDetails(record({ name: 'desktop-ab12-off' }), view())).toMatchObject({ datasetFormat: 'FancySource', isDisabled: true, status: 'offline' });
  });

  it('disabled only once the pod state is known', () => {
    expect(activeDatasetDetails(record({ name: 'desktop-ab12-off' }), view({ podStateKnown: false })).isDisabled).toBe(false);
  });

  it.each<[string, LocalDatasetsView['task'], boolean]>([
    ['its identifier in a list', { status: 'running', podIdentifiers: ['ann/desktop-ab12-sales'] }, true],
    ['its identifier as one text', { status: 'running', podIdentifiers: 'ann/desktop-ab12-sales' }, true],
    ['another dataset', { status: 'running', podIdentifiers: ['ann/other'] }, false],
    ['a remote-modeller run on a local dataset', { status: 'running', isRemoteModellerRun: true }, true],
    ['a finished run', { status: 'finished', podIdentifiers: ['ann/desktop-ab12-sales'] }, false],
  ])('a task on it: %s', (_what, task, busy) => {
    const details = activeDatasetDetails(record(), view({ task }));
    expect(details.isTaskRunningOnDataset).toBe(busy);
    expect(details.status).toBe(busy ? 'busy' : 'online');
  });

  it.each<[string, LocalDatasetsView['loadingLocalPodData'], string | undefined]>([
    ['names this dataset', { name: 'desktop-ab12-sales', status: 'archiving' }, 'archiving'],
    ['names none', { status: 'connecting' }, 'connecting'],
    ['names another', { name: 'other', status: 'archiving' }, undefined],
  ])('the loading reason when the change %s', (_what, loading, reason) => {
    const details = activeDatasetDetails(record(), view({ loadingLocalPodData: loading, localState: () => 'loading' }));
    expect(details.status).toBe('loading');
    expect(details.loadingReason).toBe(reason);
  });

  it('a disabled local dataset being changed itself shows the local state', () => {
    const details = activeDatasetDetails(record({ name: 'desktop-ab12-off' }), view({ localState: () => 'loading', loadingLocalPodData: { name: 'desktop-ab12-off', status: 'connecting' } }));
    expect(datasetStateBadge(toListItem(record({ name: 'desktop-ab12-off' }), details)).label).toBe('Connecting');
  });
});

describe('list items', () => {
  it('the archived page adds only whether it is local and its page', () => {
    expect(archivedDatasetDetails(record(), view())).toEqual({ isLocal: true, url: '/ann/datasets/desktop-ab12-sales' });
  });

  it('takes the display name as title, else the name', () => {
    expect(toListItem(record({ podDisplayName: 'Sales' }))).toMatchObject({ id: 'desktop-ab12-sales', title: 'Sales', url: '/ann/datasets/desktop-ab12-sales' });
    expect(toListItem(record({ podDisplayName: '' })).title).toBe('desktop-ab12-sales');
  });
});

describe('paging and the count', () => {
  it.each([
    [0, 0, 4],
    [8, 1, 4],
    [9, 2, 8],
    [17, 3, 8],
  ])('total %i gives %i pages and %i placeholders', (total, pages, placeholders) => {
    expect(pageCount(total)).toBe(pages);
    expect(placeholderCount(total)).toBe(placeholders);
  });

  it.each<[number | undefined, string, boolean, string | undefined]>([
    [1, '', false, '1 dataset'],
    [2, '', false, '2 datasets'],
    [0, 'x', false, 'No datasets'],
    [0, '', false, undefined],
    [undefined, '', true, undefined],
    [undefined, 'x', true, ' '],
  ])('count %s with search "%s" (loading %s)', (total, search, loading, line) => {
    expect(countLine(total, search, loading)).toBe(line);
  });
});

describe('the connect button', () => {
  it.each<[string, Parameters<typeof connectDisabledReason>[0], string | undefined]>([
    ['nothing in the way', { taskRunning: false, orchestratorLostAfterRetries: false }, undefined],
    [
      'a dataset processing comes before a running task',
      { loadingLocalPodData: { name: 'desktop-ab12-sales', status: 'connecting' }, taskRunning: true, orchestratorLostAfterRetries: true },
      "The dataset desktop-ab12-sales is currently processing. You can't connect a new dataset until processing has completed.",
    ],
    ['all datasets connecting', { loadingLocalPodData: { status: 'connecting' }, taskRunning: true, orchestratorLostAfterRetries: false }, "Connecting all datasets. You can't connect a new dataset until this has completed."],
    ['a running task comes before the lost orchestrator', { taskRunning: true, orchestratorLostAfterRetries: true }, "A task is currently running. You can't connect a new dataset until the task has finished running."],
    ['the orchestrator lost', { taskRunning: false, orchestratorLostAfterRetries: true }, 'Connecting to the orchestrator. You will be able to connect a dataset once the connection is established.'],
  ])('%s', (_what, blockers, reason) => {
    expect(connectDisabledReason(blockers)).toBe(reason);
  });

  it.each([
    [undefined, 'Initialising'],
    [{ message: 'Loading schema', progress: 40 }, 'Loading schema (40%)'],
    [{ progress: 0 }, 'Initialising (0%)'],
    [{ message: 'Starting', progress: '40' }, 'Starting'],
  ])('banner line for %j', (event, line) => {
    expect(connectingLine(event)).toBe(line);
  });
});
