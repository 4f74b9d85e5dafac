import { describe, expect, it } from 'vitest';
import { buildCompatibilityAlert, joinWithOr, NOT_ONLINE_COMPATIBILITY, taskCompatibility } from './compatibility';

const task = (compatible: string[] | undefined, ehr = false) => ({
  task: { data_structure: compatible ? { compatible_datasources: compatible } : {}, ...(ehr ? { requires_ehr_connection: true } : {}) },
});

describe('taskCompatibility', () => {
  it.each([
    ['class among the task list', { datasource: 'CSVSource' }, task(['CSVSource']), 'compatible', []],
    ['class outside the task list', { datasource: 'CSVSource' }, task(['DICOMSource']), 'incompatible', ['datasource']],
    ['task lists nothing', { datasource: 'CSVSource' }, task(undefined), 'compatible', []],
    ['no class', {}, task(['DICOMSource']), 'unknown', []],
    ['no class, EHR needed and missing', {}, task(undefined, true), 'incompatible', ['ehr']],
    ['EHR configured', { datasource: 'NullSource', isEhrConfigured: true }, task(undefined, true), 'compatible', []],
    ['both errors', { datasource: 'CSVSource' }, task(['DICOMSource'], true), 'incompatible', ['datasource', 'ehr']],
    ['federated form reads its own data structure', { datasource: 'CSVSource' }, { federation: {}, data_structure: { compatible_datasources: ['ImageSource'] } }, 'incompatible', ['datasource']],
  ])('%s', (_name, dataset, definition, status, errors) => {
    expect(taskCompatibility(dataset, definition)).toEqual({ status, errors });
  });
});

describe('buildCompatibilityAlert', () => {
  const csvAgainstImaging = {
    datasource: 'CSVSource',
    compatibleDatasourcesToTask: ['DICOMSource', 'HeidelbergSource'],
    taskCompatibility: taskCompatibility({ datasource: 'CSVSource' }, task(['DICOMSource', 'HeidelbergSource'])),
  };

  it('a local class mismatch wins over a COMPATIBLE answer', () => {
    const alert = buildCompatibilityAlert({ success: true, compatibility: 'COMPATIBLE', msgs: [] }, csvAgainstImaging);
    expect(alert.kind).toBe('INCOMPATIBLE');
    expect(alert.heading).toBe('The dataset is incompatible with the task, and cannot be linked due to the following issues:');
    expect(alert.bodyHeading).toBe('Issues detected');
    expect(alert.body).toEqual([
      {
        heading: 'Datasource incompatibility',
        text: 'The task requires a DICOM (General) or Heidelberg (Heyex 1) datasource, but the selected dataset uses the CSVSource datasource.',
      },
    ]);
  });

  it('a WARNING with two messages counts them above the schema list', () => {
    const alert = buildCompatibilityAlert(
      { success: true, compatibility: 'WARNING', msgs: ['a missing', 'b missing'] },
      { datasource: 'CSVSource', taskCompatibility: { status: 'compatible', errors: [] } },
    );
    expect(alert).toMatchObject({ kind: 'WARNING', colour: 'info', bodyHeading: '2 issues detected', body: [{ heading: 'Schema mismatch', items: ['a missing', 'b missing'] }] });
  });

  it('counts messages and local errors together, in block order', () => {
    const alert = buildCompatibilityAlert(
      { success: true, compatibility: 'INCOMPATIBLE', msgs: ['x'] },
      { ...csvAgainstImaging, taskCompatibility: { status: 'incompatible', errors: ['datasource', 'ehr'] } },
    );
    expect(alert.bodyHeading).toBe('3 issues detected');
    expect((alert.body as { heading: string }[]).map((block) => block.heading)).toEqual(['Datasource incompatibility', 'EHR configuration error', 'Schema mismatch']);
  });

  it.each([
    ['COMPATIBLE', 'The dataset and the task are compatible.'],
    ['ERROR', 'An error occured checking compatibiity.'],
  ] as const)('%s without local errors has no body', (compatibility, heading) => {
    const alert = buildCompatibilityAlert({ success: true, compatibility }, { taskCompatibility: { status: 'compatible', errors: [] } });
    expect(alert).toEqual({ kind: compatibility, heading, colour: compatibility === 'ERROR' ? 'error' : 'success' });
  });

  it('a failed check is a WARNING carrying its error', () => {
    expect(buildCompatibilityAlert(NOT_ONLINE_COMPATIBILITY, {})).toMatchObject({
      kind: 'WARNING',
      bodyHeading: 'Issues detected',
      body: 'Cannot check for compatibility when datasets are not online.',
    });
  });

  it('joins three class names as A, B or C', () => {
    expect(joinWithOr(['CSV', 'NIfTI', 'Topcon'])).toBe('CSV, NIfTI or Topcon');
  });
});
