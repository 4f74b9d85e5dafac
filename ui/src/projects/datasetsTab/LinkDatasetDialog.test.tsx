import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { CompatibilityAlert } from '../../datasets/compatibility';
import { installPluginDoubles, type FakeHttpRequest, type PluginDoubles } from '../../plugins/testing/plugin-doubles';
import { LocalPodContext, type LocalPodContextValue } from '../../pods/LocalPodProvider';
import { TaskRunContext, type TaskRunContextValue } from '../../tasks/taskRunContext';
import { TestProviders } from '../../testing/render';
import { CLOSE_AFTER_LOCAL_START_MS, CONNECT_NEW_CONNECTING, INCOMPATIBLE_REASON } from './datasetsTab';
import { LinkDatasetDialog, type LinkDatasetDialogProps } from './LinkDatasetDialog';

let plugins: PluginDoubles;
const puts: unknown[] = [];
const bodyOf = (request: FakeHttpRequest) => JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) as unknown;

beforeEach(() => {
  plugins = installPluginDoubles();
  puts.length = 0;
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  plugins.http.answer((request) => {
    const url = new URL(request.url);
    const json = (body: unknown, status = 200) => ({ status, body: JSON.stringify(body) });
    if (url.pathname === '/api/pods/ada') {
      return json({ pods: [{ name: 'eyes', podDisplayName: 'Eyes', podOwner: 'ada', isOnline: true }, { name: 'sales', podDisplayName: 'Sales', podOwner: 'ada', isOnline: true }], podsCount: 2 });
    }
    if (url.pathname === '/api/projects/p1/pod' && request.method === 'PUT') {
      puts.push(bodyOf(request));
      return json({ podName: (bodyOf(request) as { podName: string }).podName });
    }
    if (url.pathname === '/api/compute-clusters') return json({ errorMessage: 'down' }, 500);
    return json({}, 404);
  });
});
afterEach(() => {
  plugins.restore();
  vi.useRealTimers();
});

const alertOf = (colour: CompatibilityAlert['colour'], heading: string): CompatibilityAlert => ({ kind: colour === 'error' ? 'INCOMPATIBLE' : 'WARNING', colour, heading });

function renderDialog(props: Partial<LinkDatasetDialogProps> = {}, pod: Partial<LocalPodContextValue> = {}) {
  const onClose = vi.fn();
  const onLinked = vi.fn();
  const add = vi.fn<LocalPodContextValue['addDatasetToLocalPodConfig']>(() => new Promise(() => undefined));
  const value = {
    localPod: { podData: { podName: 'desktop-ab12', hostname: 'lab-pc', podConfig: null }, podState: undefined },
    datasetsWaitingForCredentials: [],
    datasetsWithUnsentCredentials: [],
    credentialsReadable: true,
    datasetStatus: () => 'offline',
    addDatasetToLocalPodConfig: add,
    ...pod,
  } as unknown as LocalPodContextValue;
  const taskRun: TaskRunContextValue = { taskStatus: {}, dispatchTaskStatus: vi.fn(), resetTaskStatus: vi.fn(), resetPodEvents: vi.fn(), resetTaskEvents: vi.fn() };
  const check = vi.fn(async ({ name }: { name: string }) => (name === 'eyes' ? alertOf('error', 'The dataset is incompatible with the task') : alertOf('info', 'Whilst you can link the dataset')));
  render(
    <TestProviders>
      <TaskRunContext.Provider value={taskRun}>
        <LocalPodContext.Provider value={value}>
          <LinkDatasetDialog
            open
            onClose={onClose}
            projectId="p1"
            taskDetails={{ definition: { task: { data_structure: { compatible_datasources: ['CSVSource'] } } } as never }}
            linkedDatasetNames={['already']}
            checkCompatibility={check}
            onLinked={onLinked}
            {...props}
          />
        </LocalPodContext.Provider>
      </TaskRunContext.Provider>
    </TestProviders>,
  );
  return { onClose, onLinked, add, check };
}

async function pick(name: string) {
  fireEvent.mouseDown(screen.getByTestId('link-dataset-picker'));
  fireEvent.click(await screen.findByTestId(`dataset-option-${name}`));
}

describe('the link dialog, step 1', () => {
  it('asks for 20 active datasets without the linked ones; an incompatible choice blocks, a warning links by name', async () => {
    const { onLinked, onClose, check } = renderDialog();
    await waitFor(() => expect(plugins.http.requests.some((r) => r.url.includes('/api/pods/ada?'))).toBe(true));
    expect(new URL(plugins.http.requests.find((r) => r.url.includes('/api/pods/ada?'))!.url).search).toBe('?offset=0&limit=20&state=active&excluded=already');
    const confirm = () => screen.getByTestId('link-dataset-confirm-btn') as HTMLButtonElement;
    expect(confirm().disabled).toBe(true);

    await pick('eyes');
    expect(await screen.findByText('The dataset is incompatible with the task')).toBeTruthy();
    expect(confirm().disabled).toBe(true);
    expect(screen.getByLabelText(INCOMPATIBLE_REASON, { exact: false })).toBeTruthy();

    await pick('sales');
    expect(await screen.findByText('Whilst you can link the dataset')).toBeTruthy();
    await waitFor(() => expect(confirm().disabled).toBe(false));
    await act(async () => {
      fireEvent.click(confirm());
    });
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(puts).toEqual([{ podName: 'sales' }]);
    expect(onLinked).toHaveBeenCalledWith('sales');
    expect(check.mock.calls.map(([dataset]) => dataset.name)).toEqual(['eyes', 'sales']);
  });

  it('offers the sample dataset, and no new connection while one runs', async () => {
    renderDialog({ taskDetails: { sampleDatasetDownloadUrl: 'https://samples.test/eyes.zip' } }, { connectingDataset: { name: 'Other' } });
    const line = await screen.findByText(/Select an existing dataset/);
    expect(line.textContent).toBe('Select an existing dataset, connect a new dataset or download a sample dataset');
    const connect = within(line).getByRole('button', { name: 'connect a new dataset' }) as HTMLButtonElement;
    expect(connect.disabled).toBe(true);
    expect(screen.getByLabelText(CONNECT_NEW_CONNECTING, { exact: false })).toBeTruthy();
  });
});

describe('the link dialog, step 2', () => {
  async function fillCsv() {
    fireEvent.click(screen.getByRole('button', { name: 'connect a new dataset' }));
    // Only the task's data sources are offered.
    expect(screen.getAllByTestId(/^datasource-tile-/).map((tile) => tile.dataset.testid)).toEqual(['datasource-tile-csv']);
    fireEvent.click(screen.getByTestId('datasource-tile-csv'));
    fireEvent.change(screen.getByTestId('dataset-name-input'), { target: { value: 'Trial' } });
    plugins.dialogs.open.push('/data/trial.csv');
    fireEvent.click(screen.getByRole('button', { name: 'Choose file' }));
    await waitFor(() => expect(screen.getByDisplayValue('/data/trial.csv')).toBeTruthy());
  }

  it('stops with the message when this computer cannot be registered as a cluster', async () => {
    const { add, onClose } = renderDialog();
    await fillCsv();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect and link dataset' }));
    });
    expect(await screen.findByText('Could not register this device as a compute cluster.')).toBeTruthy();
    expect(add).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(plugins.logs.some((line) => line.message.includes("Failed to resolve compute cluster ids for dataset 'Trial': Could not register this device as a compute cluster."))).toBe(true);
  });

  it('connects with the link callback and closes 2 s after the connection started, before it ends', async () => {
    plugins.http.answer((request) => {
      const url = new URL(request.url);
      if (url.pathname === '/api/compute-clusters') return { status: 200, body: JSON.stringify({ results: [{ id: 'c1', name: 'lab-pc' }], total: 1 }) };
      return { status: 404, body: '{}' };
    });
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { add, onClose } = renderDialog();
    await fillCsv();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect and link dataset' }));
    });
    await waitFor(() => expect(add).toHaveBeenCalled());
    expect(add.mock.calls[0]![0]).toMatchObject({ computeClusterIds: ['c1'], runMode: 'local', linkDatasetToProjectId: 'p1' });
    expect(typeof add.mock.calls[0]![0].handleLinkDataset).toBe('function');
    expect(plugins.logs.some((line) => line.message.includes("Connecting new dataset 'Trial' to project 'p1' with compute cluster ids none"))).toBe(true);
    // The fake clock also runs with real time: check well before the deadline, then just past it.
    await act(async () => vi.advanceTimersByTimeAsync(CLOSE_AFTER_LOCAL_START_MS / 2));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTimeAsync(CLOSE_AFTER_LOCAL_START_MS / 2 + 100));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
