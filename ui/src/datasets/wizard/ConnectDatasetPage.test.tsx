import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Route, Routes, useLocation } from 'react-router';
import { installPluginDoubles, type PluginDoubles } from '../../plugins/testing/plugin-doubles';
import { LocalPodContext, type LocalPodContextValue } from '../../pods/LocalPodProvider';
import { TaskRunContext, type TaskRunContextValue } from '../../tasks/taskRunContext';
import { TestProviders } from '../../testing/render';
import { ConnectDatasetPage, WIZARD_PATH } from './ConnectDatasetPage';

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
afterEach(() => plugins.restore());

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
