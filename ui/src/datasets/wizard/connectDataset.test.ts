import { describe, expect, it, vi } from 'vitest';
import { connectDataset, type ConnectDeps, type ConnectionAnswer, type ConnectionRequest } from './connectDataset';

const request = (runMode: 'local' | 'remote' = 'local'): ConnectionRequest => ({
  data: { name: 'Sales', description: '', selectedProperties: {}, selectedDataset: { id: 'csv' }, enabled: true },
  computeClusterIds: ['c1'],
  runMode,
});
const ENTRY = { name: 'desktop-ab12-sales', datasource: 'CSVSource', datasource_details_config: { display_name: 'Sales' } };

function deps(answer: ConnectionAnswer, extra: Partial<ConnectDeps> = {}) {
  const calls: string[] = [];
  const d: ConnectDeps = {
    username: 'ada',
    onWizardPage: true,
    resetTaskStatus: () => calls.push('resetTaskStatus'),
    resetPodEvents: () => calls.push('resetPodEvents'),
    addDatasetToLocalPodConfig: async () => {
      calls.push('add');
      return answer;
    },
    getInstallationUuid: async () => undefined,
    showSuccess: vi.fn(),
    showErrorLogToast: vi.fn(),
    showErrorToast: vi.fn(),
    navigate: vi.fn(),
    logError: vi.fn(),
    ...extra,
  };
  return { d, calls };
}

describe('connecting a dataset', () => {
  it('resets the run state first, then tells of the success and moves to the connected page', async () => {
    const { d, calls } = deps({ success: true, generatedDataset: ENTRY });
    await connectDataset(request(), d);
    expect(calls).toEqual(['resetTaskStatus', 'resetPodEvents', 'add']);
    expect(d.showSuccess).toHaveBeenCalledWith({ datasetPath: '/ada/datasets/desktop-ab12-sales', datasetLabel: 'Sales', suggestLinking: true });
    expect(d.navigate).toHaveBeenCalledWith('/ada/datasets/desktop-ab12-sales/connected-dataset');
  });

  it('stays on another page (a project’s) and does not suggest linking there', async () => {
    const { d } = deps({ success: true, generatedDataset: { name: 'n', datasource: 'CSVSource' } }, { onWizardPage: false });
    await connectDataset(request(), d);
    expect(d.showSuccess).toHaveBeenCalledWith({ datasetPath: '/ada/datasets/n', datasetLabel: 'n', suggestLinking: false });
    expect(d.navigate).not.toHaveBeenCalled();
  });

  it('hands a remote success back untouched', async () => {
    const answer = { success: true, generatedDataset: ENTRY };
    const { d } = deps(answer);
    expect(await connectDataset(request('remote'), d)).toBe(answer);
    expect(d.showSuccess).not.toHaveBeenCalled();
    expect(d.navigate).not.toHaveBeenCalled();
  });

  it.each([
    ['with an installation id: the log report toast', async () => 'inst-1', 'report'],
    ['without one: still a plain error toast', async () => undefined, 'plain'],
    ['when asking for it fails: a plain error toast', () => Promise.reject(new Error('down')), 'plain'],
  ])('a failure %s', async (_case, getInstallationUuid, shown) => {
    const { d, calls } = deps({ success: false, error: 'Timed out waiting for pod to be ready' }, { getInstallationUuid });
    await connectDataset(request(), d);
    const message = 'There was an error while connecting this dataset: Timed out waiting for pod to be ready';
    if (shown === 'report') {
      expect(d.showErrorLogToast).toHaveBeenCalledWith({ errorMessage: message, installationUuid: 'inst-1', sendLogsAutomatically: true });
      expect(d.showErrorToast).not.toHaveBeenCalled();
    } else {
      expect(d.showErrorToast).toHaveBeenCalledWith(message);
      expect(d.showErrorLogToast).not.toHaveBeenCalled();
    }
    expect(calls.filter((c) => c === 'resetTaskStatus')).toHaveLength(2);
    expect(d.logError).toHaveBeenCalledWith('Create dataset failed for datasource type csv: Timed out waiting for pod to be ready');
    expect(d.navigate).not.toHaveBeenCalled();
  });
});
