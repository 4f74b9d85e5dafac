import { describe, expect, it } from 'vitest';
import { datasetInputsFromForm, validateDatasetForm } from './validation';
import { NAME_LEAVES_NO_ROOM } from './identifier';

const base = { name: 'Scans', description: '' };
const heidelberg = (values: Record<string, unknown>) => validateDatasetForm('heidelberg', { ...base, 'image-folder-location': '/d', ...values });

describe('the form checks', () => {
  it.each([
    ['no name', { name: '' }, { name: 'This field is required' }],
    ['a blank name', { name: '   ' }, { name: 'This field is required' }],
    ['a short name', { name: 'ab' }, { name: 'This field must be at least 3 characters' }],
    ['no folder', { 'image-folder-location': '  ' }, { 'image-folder-location': 'Select folder of Heidelberg files is required' }],
    ['a size that is not a number', { 'min-file-size': 'abc' }, { 'min-file-size': 'Must be a number' }],
    ['a size with a unit', { 'max-file-size': '10MB' }, { 'max-file-size': 'Must be a number' }],
    ['B-scans the wrong way round', { 'min-bscan': '20', 'max-bscan': '5' }, { 'min-bscan': 'Must be less than or equal to "Max" B-scans', 'max-bscan': 'Must be more than or equal to "Min" B-scans' }],
    // Whole-number parsing would read 1.5 and 1.2 both as 1 and let the range pass.
    ['sizes apart only after the point', { 'min-file-size': '1.5', 'max-file-size': '1.2' }, { 'min-file-size': 'Must be less than or equal to "Max" file size', 'max-file-size': 'Must be more than or equal to "Min" file size' }],
    ['equal ends', { 'min-file-size': '2', 'max-file-size': '2.0' }, {}],
    ['one end only', { 'max-bscan': '5' }, {}],
    ['a reversed date of birth', { 'min-dob': new Date(1990, 0, 2), 'max-dob': new Date(1990, 0, 1) }, { 'min-dob': 'Must be on or before "To" date', 'max-dob': 'Must be on or after "From" date' }],
    ['the same day both ends', { 'file-creation-min-date': new Date(2024, 4, 1), 'file-creation-max-date': new Date(2024, 4, 1) }, {}],
  ])('%s', (_what, values, errors) => {
    expect(heidelberg(values)).toEqual(errors);
  });

  it('takes the name into the identifier check with the pod name and user name', () => {
    expect(validateDatasetForm('csv', { ...base, 'csv-file-location': '/a.csv' }, { podName: 'desktop-ab12', username: 'u'.repeat(60) })).toEqual({ name: NAME_LEAVES_NO_ROOM });
    expect(validateDatasetForm('csv', { ...base, 'csv-file-location': '/a.csv' }, { username: 'u'.repeat(60) })).toEqual({});
  });

  it('checks only the selected tab, and names typed paths by their typed label', () => {
    const values = { ...base };
    expect(validateDatasetForm('dicom-csv', values, { tabId: 'csv-file' })).toEqual({ 'ophthalmology-dicom-location-csv': 'Select CSV file is required' });
    expect(validateDatasetForm('dicom-csv', values, { tabId: 'image-folder', useHostPathTextInput: true })).toEqual({ 'ophthalmology-dicom-location-folder': 'DICOM directory path is required' });
  });

  it('lets a password stay empty only when passwords are optional', () => {
    const sql = { ...base, 'sql-omop-dialect': 'mysql', 'sql-omop-db-host': 'h', 'sql-omop-db-port': '1', 'sql-omop-db-username': 'u', 'sql-omop-version': 'v5.4' };
    expect(validateDatasetForm('sql-omop', sql)).toEqual({ 'sql-omop-db-password': 'Database password is required' });
    expect(validateDatasetForm('sql-omop', sql, { secretFieldsOptional: true })).toEqual({});
  });
});

describe('the inputs of a form', () => {
  it('keeps only fields with a value, and sizes as parsed numbers; 0 is not stored', () => {
    const inputs = datasetInputsFromForm('dicom', { ...base, 'dicom-folder-location': '/d', 'min-file-size': '0', 'max-file-size': ' 12.5 ', 'file-creation-min-date': '', 'infer-class-labels': false });
    expect(inputs).toEqual({
      name: 'Scans',
      description: '',
      selectedDataset: { id: 'dicom' },
      selectedProperties: { 'dicom-folder-location': { value: '/d' }, 'max-file-size': { value: 12.5 }, 'infer-class-labels': { value: false } },
      enabled: true,
    });
  });
});
