import { describe, expect, it } from 'vitest';
import { findDatasourceType, findField } from '../catalogue';
import { datasetInputsFromForm } from '../validation';
import { dialogOptionsFor, filterChips, offeredDatasourceTypes, pathFromDialog, refillFromConnecting, shownAdvancedFields, shownFields, tilesHeading, valuesForNewTab } from './engine';

const ALL_FLAGS = {
  showSqlOmopDatasourceOption: true,
  intermineDatasourceEnabled: true,
  showTopconDatasourceOption: true,
  showNiftiDatasourceOption: true,
};
const keys = (...args: Parameters<typeof offeredDatasourceTypes>) => offeredDatasourceTypes(...args).map((type) => type.id);

describe('the tiles', () => {
  it.each([
    ['no flags: only the types that need none', {}, {}, ['dicom-csv', 'heidelberg', 'heidelberg-e2e', 'dicom', 'images', 'csv', 'nullsource']],
    ['every flag, in the catalogue order', ALL_FLAGS, {}, ['dicom-csv', 'heidelberg', 'heidelberg-e2e', 'topcon', 'dicom', 'nifti', 'images', 'csv', 'sql-omop', 'intermine', 'nullsource']],
    ['remote: no EHR', ALL_FLAGS, { excludeDesktopOnlyDatasources: true }, ['dicom-csv', 'heidelberg', 'heidelberg-e2e', 'topcon', 'dicom', 'nifti', 'images', 'csv', 'sql-omop', 'intermine']],
    ['remote with EHR everywhere', { ehrDatasourceEnabledEverywhere: true }, { excludeDesktopOnlyDatasources: true }, ['dicom-csv', 'heidelberg', 'heidelberg-e2e', 'dicom', 'images', 'csv', 'nullsource']],
    ['compatible classes, still under the flags', {}, { compatibleDatasources: ['CSVSource', 'OMOPSource', 'DICOMSource'] }, ['dicom', 'csv']],
    ['an empty compatible list limits nothing', {}, { compatibleDatasources: [] }, ['dicom-csv', 'heidelberg', 'heidelberg-e2e', 'dicom', 'images', 'csv', 'nullsource']],
  ])('%s', (_case, flags, options, expected) => {
    expect(keys(flags, options)).toEqual(expected);
  });

  it('heads them with the caller’s heading, else the compatible or plain text', () => {
    expect(tilesHeading('Pick one')).toBe('Pick one');
    expect(tilesHeading(undefined, ['CSVSource'])).toBe('Select a compatible datasource');
    expect(tilesHeading(undefined)).toBe('Select a datasource');
  });
});

describe('the fields of a tab', () => {
  const ophthalmology = findDatasourceType('dicom-csv')!;
  it('shows the tab’s fields and those of no tab, without the EHR switch', () => {
    expect(shownFields(ophthalmology, 'csv-file').map((f) => f.id)).toEqual(['ophthalmology-dicom-location-csv', 'oct-dicom-column-name', 'slo-dicom-column-name']);
    expect(shownFields(ophthalmology, 'image-folder').map((f) => f.id)).toEqual(['ophthalmology-dicom-location-folder']);
  });
  it('offers the filters only on their tab', () => {
    expect(shownAdvancedFields(ophthalmology, 'csv-file')).toEqual([]);
    expect(shownAdvancedFields(ophthalmology, 'image-folder').map((f) => f.id)).toContain('min-dob');
  });
  it('keeps only name and description across a tab change', () => {
    expect(valuesForNewTab({ name: 'Eyes', description: 'd', 'ophthalmology-dicom-location-folder': '/scans', 'min-dob': new Date(1970, 0, 1) })).toEqual({ name: 'Eyes', description: 'd' });
  });
});

describe('refilling from a connection under way', () => {
  it('gives back the form the inputs were made from', () => {
    const values = { name: 'Eyes', description: 'scans', 'ophthalmology-dicom-location-folder': '/data/v1.2', 'min-dob': new Date(1970, 4, 6), 'min-bscan': '12.5', 'check-required-fields': true };
    const inputs = datasetInputsFromForm('dicom-csv', values);
    const refilled = refillFromConnecting(inputs);
    expect(refilled.typeKey).toBe('dicom-csv');
    expect(refilled.tabId).toBe('image-folder');
    expect(refilled.values).toEqual(values);
  });
  it('reads dates that went through the pod file as text', () => {
    const refilled = refillFromConnecting({ name: 'x', selectedDataset: { id: 'dicom-csv' }, selectedProperties: { 'max-dob': { value: '1999-12-31' } } });
    expect(refilled.values['max-dob']).toEqual(new Date(1999, 11, 31));
  });
  it('restores name and description of an unknown type', () => {
    expect(refillFromConnecting({ name: 'x', selectedDataset: { id: 'gone' } })).toEqual({ typeKey: undefined, tabId: undefined, values: { name: 'x', description: '' } });
  });
});

describe('filter chips', () => {
  const fields = shownAdvancedFields(findDatasourceType('dicom-csv')!, 'image-folder');
  it('show each filter with a value, formatted as its range formats it', () => {
    const chips = filterChips(fields, { 'min-dob': new Date(1970, 4, 6), 'max-file-size': '10', 'modality-select': 'OCT', 'min-bscan': '' });
    expect(chips.map((chip) => `${chip.label}: ${chip.value}`)).toEqual(['Imaging modality: OCT', 'DOB From: 6 May 1970', 'Max file size (MB): 10MB']);
  });
});

describe('path dialogs', () => {
  it.each([
    ['a folder field', 'dicom-csv', 'ophthalmology-dicom-location-folder', { directory: true }],
    ['a file field with filters', 'dicom-csv', 'ophthalmology-dicom-location-csv', { directory: false, filters: [{ name: 'csv', extensions: ['csv'] }] }],
    ['a file field without filters', 'csv', 'csv-file-location', { directory: false }],
  ])('%s', (_case, key, id, expected) => {
    expect(dialogOptionsFor(findField(key, id)!)).toEqual(expected);
  });
  it.each([
    ['/a b/c.csv', '/a b/c.csv'],
    [['/x', '/y'], '/x, /y'],
    [null, ''],
    [undefined, ''],
  ])('answer %j becomes %j', (answer, value) => {
    expect(pathFromDialog(answer)).toBe(value);
  });
});
