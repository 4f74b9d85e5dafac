import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Route, Routes, useLocation } from 'react-router';
import { installPluginDoubles, type PluginDoubles } from '../../plugins/testing/plugin-doubles';
import { LocalPodContext, type LocalPodContextValue } from '../../pods/LocalPodProvider';
import { TaskRunContext, type TaskRunContextValue } from '../../tasks/taskRunContext';
import { TestProviders } from '../../testing/render';
import { buildDatasetEntry } from '../buildEntry';
import { ConnectDatasetPage, WIZARD_PATH } from './ConnectDatasetPage';

const flags = vi.hoisted(() => new Set<string>());
vi.mock('../../telemetry/flags', async (original) => ({ ...(await original<typeof import('../../telemetry/flags')>()), useFlagEnabled: (name: string) => flags.has(name) }));

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
  localStorage.clear();
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  // The hub knows this computer's cluster; the orchestrator gives no installation id.
  plugins.http.answer((request) => {
    const url = new URL(request.url);
    if (url.pathname === '/api/compute-clusters') return { status: 200, body: JSON.stringify({ results: [{ id: 'c1', name: 'lab-pc' }], total: 1 }) };
    return { status: 500, body: '' };
  });
});
afterEach(() => {
  plugins.restore();
  flags.clear();
});

function Where() {
  return <div data-testid="location">{useLocation().pathname}</div>;
}

type Add = LocalPodContextValue['addDatasetToLocalPodConfig'];

function renderPage(add: Add, run: Partial<TaskRunContextValue> = {}) {
  const pod = {
    localPod: { podData: { podName: 'desktop-ab12', hostname: 'lab-pc', podConfig: null }, podState: undefined },
    datasetsWaitingForCredentials: [],
    datasetsWithUnsentCredentials: [],
    credentialsReadable: true,
    addDatasetToLocalPodConfig: add,
  } as unknown as LocalPodContextValue;
  const taskRun: TaskRunContextValue = { taskStatus: {}, dispatchTaskStatus: vi.fn(), resetTaskStatus: vi.fn(), resetPodEvents: vi.fn(), resetTaskEvents: vi.fn(), ...run };
  render(
    <TestProviders path={WIZARD_PATH}>
      <TaskRunContext.Provider value={taskRun}>
        <LocalPodContext.Provider value={pod}>
          <Routes>
            <Route path={WIZARD_PATH} element={<ConnectDatasetPage />} />
            <Route path="*" element={<Where />} />
          </Routes>
        </LocalPodContext.Provider>
      </TaskRunContext.Provider>
    </TestProviders>,
  );
  return taskRun;
}

async function fillCsv() {
  fireEvent.click(await screen.findByTestId('datasource-tile-csv'));
  fireEvent.change(screen.getByTestId('dataset-name-input'), { target: { value: 'Sales' } });
  plugins.dialogs.open.push('/home/ada/My data/sales.csv');
  fireEvent.click(screen.getByRole('button', { name: 'Choose file' }));
  await waitFor(() => expect(screen.getByDisplayValue('/home/ada/My data/sales.csv')).toBeTruthy());
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Connect Dataset' }));
  });
}

describe('the connection wizard', () => {
  it('connects with this computer’s cluster and moves to the connected page', async () => {
    const add = vi.fn<Add>(async () => ({ success: true, generatedDataset: { name: 'desktop-ab12-sales', datasource: 'CSVSource' } }));
    renderPage(add);
    await fillCsv();
    await waitFor(() => expect(screen.getByTestId('location').textContent).toBe('/ada/datasets/desktop-ab12-sales/connected-dataset'));
    expect(add).toHaveBeenCalledWith({
      data: { name: 'Sales', description: '', selectedProperties: { 'csv-file-location': { value: '/home/ada/My data/sales.csv' } }, selectedDataset: { id: 'csv' }, enabled: true },
      computeClusterIds: ['c1'],
      runMode: 'local',
    });
    expect(plugins.dialogs.shown[0]?.args).toEqual({ options: { directory: false } });
    expect(screen.getByText(/has connected successfully\. You can now link your dataset to a project\./)).toBeTruthy();
  });

  it('shows a failed connection even without an installation id, and keeps the form', async () => {
    const run = renderPage(async () => ({ success: false, error: 'Timed out waiting for pod to be ready' }));
    await fillCsv();
    expect(await screen.findByText('There was an error while connecting this dataset: Timed out waiting for pod to be ready')).toBeTruthy();
    expect((screen.getByTestId('dataset-name-input') as HTMLInputElement).value).toBe('Sales');
    expect(run.resetTaskStatus).toHaveBeenCalledTimes(2);
  });

  it('does not connect when this computer cannot be registered as a cluster', async () => {
    plugins.http.answer(() => ({ status: 500, body: '' }));
    const add = vi.fn<Add>();
    renderPage(add);
    await fillCsv();
    expect(await screen.findByText('Could not register this device as a compute cluster.')).toBeTruthy();
    expect(add).not.toHaveBeenCalled();
  });

  it('goes Back to the tiles, then to the list', async () => {
    renderPage(vi.fn<Add>());
    fireEvent.click(await screen.findByTestId('datasource-tile-csv'));
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(screen.getByTestId('datasource-tile-csv')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(screen.getByTestId('location').textContent).toBe('/datasets');
  });
});

const bodyOf = (request: { body: unknown }) => JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) as Record<string, unknown>;

describe('the wizard, run remotely', () => {
  /** A hub of 150 clusters over two pages that makes clusters and numbered API keys. */
  function remoteHub(keyStatus: number[] = []) {
    const clusters = Array.from({ length: 150 }, (_, i) => ({ id: `c${i}`, name: `cluster-${i}`, linkedDatasets: i === 0 ? [{}] : [] }));
    const keys: unknown[] = [];
    plugins.http.answer((request) => {
      const url = new URL(request.url);
      if (url.pathname === '/api/compute-clusters' && request.method === 'GET') {
        const offset = Number(url.searchParams.get('offset'));
        return { status: 200, body: JSON.stringify({ results: clusters.slice(offset, offset + 100), total: clusters.length }) };
      }
      if (url.pathname === '/api/compute-clusters' && request.method === 'POST') {
        const name = String(bodyOf(request).name);
        if (clusters.some((c) => c.name === name)) return { status: 400, body: JSON.stringify({ success: false, errorMessage: 'A compute cluster with this name already exists' }) };
        clusters.push({ id: 'new-1', name, linkedDatasets: [] });
        return { status: 201, body: JSON.stringify({ id: 'new-1', name }) };
      }
      if (url.pathname === '/api/api-key') {
        keys.push(bodyOf(request));
        const status = keyStatus.shift() ?? 201;
        return { status, body: JSON.stringify(status === 201 ? { accessKeyID: `id-${keys.length}`, accessKey: `key-${keys.length}` } : { errorMessage: 'no' }) };
      }
      return { status: 404, body: '{}' };
    });
    return { keys };
  }

  const add = vi.fn<Add>(async ({ data }) => ({ success: true, generatedDataset: buildDatasetEntry(null, data, 'ada', { info: () => undefined, warn: () => undefined }, null, undefined, undefined, true, true).entry }));

  async function connectRemoteCsv() {
    fireEvent.click(await screen.findByRole('radio', { name: /Run dataset remotely/ }));
    fireEvent.click(await screen.findByTestId('datasource-tile-csv'));
    fireEvent.change(screen.getByTestId('dataset-name-input'), { target: { value: 'Eye Study' } });
    fireEvent.change(screen.getByLabelText('CSV file path'), { target: { value: "/srv/it's here/scans.csv" } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect Dataset' }));
    });
  }

  it('asks for a cluster, then makes one, connects and shows the guide; Back and again keep the one key', async () => {
    flags.add('enableClusterLinkingUi');
    const hub = remoteHub();
    renderPage(add);
    await connectRemoteCsv();
    // No cluster chosen: the error under the picker and a toast, nothing connected.
    expect(await screen.findAllByText('Select a compute cluster to run this dataset.')).toBeTruthy();
    expect(screen.getByText('Select at least one compute cluster to run this dataset.')).toBeTruthy();
    expect(add).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'create a new cluster' }));
    fireEvent.change(await screen.findByTestId('cluster-name-input'), { target: { value: 'cluster-3' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    });
    expect(await screen.findByText('A compute cluster with this name already exists')).toBeTruthy();
    fireEvent.change(screen.getByTestId('cluster-name-input'), { target: { value: '  gpu box ' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    });
    await waitFor(() => expect((screen.getByTestId('cluster-picker-input') as HTMLInputElement).value).toBe('gpu box'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect Dataset' }));
    });
    const command = await screen.findByTestId('docker-command-content');
    expect(add).toHaveBeenLastCalledWith(expect.objectContaining({ computeClusterIds: ['new-1'], runMode: 'remote' }));
    expect(command.textContent).toContain(" -v '/srv/it'\\''s here:/mount/data/eye-study' \\");
    expect(command.textContent).toContain(' -e CORVANTA_API_KEY_ID=id-1 \\');
    expect(command.textContent).toContain(' registry.test/corvanta/pod:stable');

    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect((screen.getByTestId('dataset-name-input') as HTMLInputElement).value).toBe('Eye Study');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect Dataset' }));
    });
    expect((await screen.findByTestId('docker-command-content')).textContent).toContain('CORVANTA_API_KEY_ID=id-1 ');
    expect(hub.keys).toEqual([{ computeClusterId: 'new-1' }]);
    expect(add).toHaveBeenCalledTimes(2);
  });

  it.each([
    [500, 'An internal error occurred while creating an API key. Please try again.'],
    [403, 'Failed to create API key. Please try again.'],
  ])('a key refused with %i keeps the form and says so', async (status, message) => {
    flags.add('enableClusterLinkingUi');
    remoteHub([status]);
    renderPage(add);
    fireEvent.click(await screen.findByRole('radio', { name: /Run dataset remotely/ }));
    fireEvent.mouseDown(await screen.findByTestId('cluster-picker-input'));
    fireEvent.click(await screen.findByText('cluster-140'));
    fireEvent.click(await screen.findByTestId('datasource-tile-csv'));
    fireEvent.change(screen.getByTestId('dataset-name-input'), { target: { value: 'Eye Study' } });
    fireEvent.change(screen.getByLabelText('CSV file path'), { target: { value: '/srv/scans.csv' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Connect Dataset' }));
    });
    expect(await screen.findByText(message)).toBeTruthy();
    expect(add).toHaveBeenLastCalledWith(expect.objectContaining({ computeClusterIds: ['c140'] }));
    expect(screen.queryByTestId('remote-guide')).toBeNull();
  });
});
