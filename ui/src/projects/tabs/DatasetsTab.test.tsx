import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { installPluginDoubles, type FakeHttpRequest, type PluginDoubles } from '../../plugins/testing/plugin-doubles';
import { LocalPodContext, type LocalPodContextValue } from '../../pods/LocalPodProvider';
import { TaskRunContext, type TaskRunContextValue } from '../../tasks/taskRunContext';
import { TestProviders } from '../../testing/render';
import { LINK_ARCHIVED, UNLINK_NOT_OWNER } from '../datasetsTab/datasetsTab';
import DatasetsTab from './DatasetsTab';

let plugins: PluginDoubles;
let linked: Record<string, unknown>[];
let status: string;
const deletes: unknown[] = [];
const queries: string[] = [];

beforeEach(() => {
  plugins = installPluginDoubles();
  status = 'PUBLISHED';
  deletes.length = 0;
  queries.length = 0;
  linked = [
    { id: '1', name: 'ada-scans', podDisplayName: 'Scans', podOwner: 'ada', isOnline: true, numberOfRecords: 12_300, lastOnline: '2026-03-05T09:07:00' },
    { id: '2', name: 'cohort', podDisplayName: 'Cohort', podOwner: 'bob', isOnline: false },
  ];
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  plugins.http.answer((request: FakeHttpRequest) => {
    const url = new URL(request.url);
    const json = (body: unknown) => ({ status: 200, body: JSON.stringify(body) });
    if (url.pathname === '/api/projects/p1') return json({ id: 'p1', name: 'Retina', role: 'owner', status });
    if (url.pathname === '/api/projects/p1/pod' && request.method === 'GET') {
      queries.push(url.search);
      const search = url.searchParams.get('search') ?? '';
      const rows = linked.filter((row) => String(row.podDisplayName).toLowerCase().includes(search.toLowerCase()));
      return json({ results: rows, total: rows.length });
    }
    if (url.pathname === '/api/projects/p1/pod' && request.method === 'DELETE') {
      const body = JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) as { podName: string };
      deletes.push(body);
      linked = linked.filter((row) => row.name !== body.podName);
      return json({ podName: body.podName });
    }
    if (url.pathname.startsWith('/api/projects/p1/')) return json({ results: [], users: [], totalUsers: 0 });
    return { status: 404, body: '{}' };
  });
});
afterEach(() => {
  plugins.restore();
  vi.useRealTimers();
});

function renderTab(pod: Partial<LocalPodContextValue> = {}, taskStatus: TaskRunContextValue['taskStatus'] = {}) {
  const value = {
    localPod: { podData: { podName: 'desktop-ab12', podConfig: { username: 'ada', datasources: [{ name: 'ada-scans', datasource: 'DICOMSource' }] } }, podState: undefined },
    datasetsWaitingForCredentials: [],
    datasetsWithUnsentCredentials: [],
    credentialsReadable: true,
    datasetStatus: () => 'online',
    ...pod,
  } as unknown as LocalPodContextValue;
  const taskRun: TaskRunContextValue = { taskStatus, dispatchTaskStatus: vi.fn(), resetTaskStatus: vi.fn(), resetPodEvents: vi.fn(), resetTaskEvents: vi.fn() };
  render(
    <TestProviders>
      <TaskRunContext.Provider value={taskRun}>
        <LocalPodContext.Provider value={value}>
          <DatasetsTab projectId="p1" />
        </LocalPodContext.Provider>
      </TaskRunContext.Provider>
    </TestProviders>,
  );
}

const rowNames = () => screen.queryAllByTestId(/^dataset-row-/).map((row) => row.dataset.testid);

describe('the Datasets tab', () => {
  it('lists the linked datasets with this computer’s details, a connection of this project first', async () => {
    renderTab({ connectingDataset: { name: 'New trial', selectedDataset: { id: 'csv' }, linkDatasetToProjectId: 'p1' } });
    expect(await screen.findByText('2 linked datasets')).toBeTruthy();
    expect(screen.getByTestId('online-datasets').textContent).toBe('1');
    expect(rowNames()).toEqual(['dataset-row-connecting-dataset', 'dataset-row-ada-scans', 'dataset-row-cohort']);
    const connecting = screen.getByTestId('dataset-row-connecting-dataset');
    expect(within(connecting).getByText('New')).toBeTruthy();
    expect(within(connecting).getByText('CSV')).toBeTruthy();
    const own = screen.getByTestId('dataset-row-ada-scans');
    expect(within(own).getByRole('link', { name: 'Scans' }).getAttribute('href')).toBe('/ada/datasets/ada-scans?showBackLink=true');
    expect(own.textContent).toContain('Local');
    expect(own.textContent).toContain('DICOM (General)');
    expect(own.textContent).toContain('12K');
    expect(own.textContent).toContain('5 Mar 2026 09:07');
    const other = screen.getByTestId('dataset-row-cohort');
    expect(other.textContent).toContain('Remote');
    expect(other.textContent).toContain('N/A');
    expect((within(other).getByRole('button', { name: 'Unlink' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByLabelText(UNLINK_NOT_OWNER, { exact: false })).toBeTruthy();
    expect(queries[0]).toBe('?offset=0&limit=20');
  });

  it('sorts by last online on the hub, and unlinks an own dataset by name after confirming', async () => {
    renderTab();
    await screen.findByText('2 linked datasets');
    fireEvent.click(screen.getByRole('button', { name: 'Last online' }));
    await waitFor(() => expect(queries.at(-1)).toBe('?offset=0&limit=20&sortKey=lastOnline&sortOrder=asc'));
    fireEvent.click(within(screen.getByTestId('dataset-row-ada-scans')).getByRole('button', { name: 'Unlink' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Are you sure you want to unlink the dataset: Scans from the project?');
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Unlink' }));
    });
    await waitFor(() => expect(rowNames()).toEqual(['dataset-row-cohort']));
    expect(deletes).toEqual([{ podName: 'ada-scans' }]);
  });

  it('blocks unlinking a dataset a local run works on', async () => {
    renderTab({}, { status: 'running', podIdentifiers: ['ada/ada-scans'] });
    await screen.findByText('2 linked datasets');
    expect((within(screen.getByTestId('dataset-row-ada-scans')).getByRole('button', { name: 'Unlink' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByLabelText('This dataset cannot be unlinked because a task is running on it', { exact: false })).toBeTruthy();
  });

  it('after a search without results says so instead of asking to link one', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    renderTab();
    await screen.findByText('2 linked datasets');
    fireEvent.change(screen.getByTestId('datasets-search'), { target: { value: 'zzz' } });
    await act(async () => vi.advanceTimersByTimeAsync(300));
    expect(await screen.findByText('No datasets found')).toBeTruthy();
    expect(queries.at(-1)).toBe('?offset=0&limit=20&search=zzz');
  });

  it('cannot link to an archived project', async () => {
    status = 'ARCHIVED';
    linked = [];
    renderTab();
    expect(await screen.findByText('Link a dataset to run the project task')).toBeTruthy();
    const buttons = screen.getAllByRole('button', { name: 'Link dataset' }) as HTMLButtonElement[];
    expect(buttons.every((button) => button.disabled)).toBe(true);
    expect(screen.getByLabelText(LINK_ARCHIVED, { exact: false })).toBeTruthy();
    expect(screen.getByLabelText('Can not link a dataset to an archived project', { exact: false })).toBeTruthy();
  });
});
