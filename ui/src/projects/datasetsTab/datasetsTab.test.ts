import { describe, expect, it } from 'vitest';
import type { LocalDatasetsView } from '../../datasets/listItems';
import type { LinkedDataset } from '../useProject';
import {
  connectNewDisabledReason,
  connectingRow,
  datasetRows,
  lastOnlineText,
  linkedCountText,
  recordsText,
  unlinkDisabledReason,
  CONNECT_NEW_CONNECTING,
  CONNECT_NEW_ORCHESTRATOR,
  CONNECT_NEW_TASK_RUNNING,
  UNLINK_NOT_OWNER,
  UNLINK_TASK_RUNNING,
} from './datasetsTab';

const view = (task?: LocalDatasetsView['task']): LocalDatasetsView => ({
  username: 'ann',
  podData: { podConfig: { username: 'ann', datasources: [{ name: 'ann-pc-scans', datasource: 'DICOMSource' }] } as never, podUserInputs: {} },
  podStateKnown: true,
  task,
  localState: (name) => (name === 'ann-pc-scans' ? 'online' : 'offline'),
});

const linked: LinkedDataset[] = [
  { id: '1', name: 'ann-pc-scans', podOwner: 'ann', podDisplayName: 'Scans', isOnline: true, isDatasourceHealthy: true },
  { id: '2', name: 'cohort', podOwner: 'bob', podDisplayName: 'Cohort', isOnline: false },
  { id: '3', name: 'elsewhere', podOwner: 'ann', podDisplayName: 'On the server', isOnline: true },
];

describe('the rows of the tab', () => {
  it('adds this computer’s details: only own datasets in the local configuration are local', () => {
    const rows = datasetRows(linked, view(), undefined);
    expect(rows.map(({ name, isLocal, datasetFormat, status, isTaskRunningOnDataset }) => ({ name, isLocal, datasetFormat, status, isTaskRunningOnDataset }))).toEqual([
      { name: 'ann-pc-scans', isLocal: true, datasetFormat: 'DICOM (General)', status: 'online', isTaskRunningOnDataset: false },
      { name: 'cohort', isLocal: false, datasetFormat: undefined, status: 'offline', isTaskRunningOnDataset: false },
      { name: 'elsewhere', isLocal: false, datasetFormat: undefined, status: 'online', isTaskRunningOnDataset: false },
    ]);
  });

  it('marks the dataset a local run works on', () => {
    const rows = datasetRows(linked, view({ status: 'running', podIdentifiers: 'ann/elsewhere' }), undefined);
    expect(rows.map((row) => row.isTaskRunningOnDataset)).toEqual([false, false, true]);
  });

  it('puts a connection started from this project first, and only that one', () => {
    const connecting = { name: 'New scans', selectedDataset: { id: 'csv' }, linkDatasetToProjectId: 'p1' };
    const row = connectingRow(connecting, 'p1', 'ann');
    expect(row).toEqual({ id: 'connecting-dataset', name: 'connecting-dataset', podDisplayName: 'New scans', isOnline: false, datasetFormat: 'CSV', isLocal: true, status: 'loading', podOwner: 'ann', isConnecting: true });
    expect(datasetRows(linked, view(), row)[0]).toBe(row);
    expect(connectingRow(connecting, 'p2', 'ann')).toBeUndefined();
    expect(connectingRow({ ...connecting, linkDatasetToProjectId: undefined }, 'p1', 'ann')).toBeUndefined();
  });
});

describe('reasons', () => {
  it.each([
    ['another user’s dataset', { podOwner: 'bob' }, UNLINK_NOT_OWNER],
    ['another user’s dataset with a run on it', { podOwner: 'bob', isTaskRunningOnDataset: true }, UNLINK_NOT_OWNER],
    ['an own dataset with a run on it', { podOwner: 'ann', isTaskRunningOnDataset: true }, UNLINK_TASK_RUNNING],
    ['an own dataset', { podOwner: 'ann' }, undefined],
  ])('unlink: %s', (_what, row, reason) => {
    expect(unlinkDisabledReason({ id: 'x', name: 'x', ...row }, 'ann')).toBe(reason);
  });

  it.each([
    [{ taskRunning: true, connecting: true, orchestratorGaveUp: true }, CONNECT_NEW_TASK_RUNNING],
    [{ taskRunning: false, connecting: true, orchestratorGaveUp: true }, CONNECT_NEW_CONNECTING],
    [{ taskRunning: false, connecting: false, orchestratorGaveUp: true }, CONNECT_NEW_ORCHESTRATOR],
    [{ taskRunning: false, connecting: false, orchestratorGaveUp: false }, undefined],
  ])('connect a new dataset: the first that holds of %o', (state, reason) => {
    expect(connectNewDisabledReason(state)).toBe(reason);
  });
});

describe('texts', () => {
  it.each([
    [0, '0 linked datasets'],
    [1, '1 linked dataset'],
    [2, '2 linked datasets'],
  ])('%i', (n, text) => expect(linkedCountText(n)).toBe(text));

  it.each([
    [undefined, 'N/A'],
    [950, '950'],
    [12_345, '12K'],
    [2_500_000, '2.5M'],
  ])('records %s', (n, text) => expect(recordsText(n)).toBe(text));

  it('last online as day, month, year and time, or N/A', () => {
    expect(lastOnlineText(new Date(2026, 2, 5, 9, 7).toISOString())).toBe('5 Mar 2026 09:07');
    expect(lastOnlineText(undefined)).toBe('N/A');
    expect(lastOnlineText('not a date')).toBe('N/A');
  });
});
