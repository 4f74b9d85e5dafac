import { describe, expect, it } from 'vitest';
import { rewriteInputPathsForContainer } from './containerPaths';
import type { DatasetInputs } from './buildEntry';

const inputs = (id: string, properties: Record<string, string>, name = 'My Scans'): DatasetInputs => ({
  name,
  description: '',
  selectedDataset: { id },
  selectedProperties: Object.fromEntries(Object.entries(properties).map(([key, value]) => [key, { value }])),
  enabled: true,
});

describe('container paths', () => {
  it.each([
    ['a folder', 'nifti', { 'nifti-folder-location': ' /srv/scans ' }, 'nifti-folder-location', '/srv/scans', '/mount/data/my-scans/'],
    // A folder named like a file stays a folder: the field says so, not the name.
    ['a folder named v1.2', 'dicom', { 'dicom-folder-location': '/data/v1.2' }, 'dicom-folder-location', '/data/v1.2', '/mount/data/my-scans/'],
    ['a file', 'csv', { 'csv-file-location': '/home/ann/sales 2024.csv' }, 'csv-file-location', '/home/ann/sales 2024.csv', '/mount/data/my-scans/sales 2024.csv'],
    ['a file without extension', 'csv', { 'csv-file-location': '/data/export' }, 'csv-file-location', '/data/export', '/mount/data/my-scans/export'],
    ['the tab that is filled', 'dicom-csv', { 'ophthalmology-dicom-location-folder': '', 'ophthalmology-dicom-location-csv': 'C:\\data\\index.csv' }, 'ophthalmology-dicom-location-csv', 'C:\\data\\index.csv', '/mount/data/my-scans/index.csv'],
  ])('%s', (_what, id, properties, field, hostPath, containerPath) => {
    const before = inputs(id, properties);
    const rewrite = rewriteInputPathsForContainer(before);
    expect(rewrite).toMatchObject({ usesDataPath: true, hostPath, containerPath, containerMountPath: '/mount/data/my-scans' });
    expect(rewrite.inputs.selectedProperties[field]).toEqual({ value: containerPath });
    expect(before.selectedProperties[field]).toEqual({ value: properties[field as keyof typeof properties] });
  });

  it.each([
    ['a path type with nothing typed', 'images', true],
    ['a type without paths', 'sql-omop', false],
    ['an unknown type', 'floppy', true],
  ])('%s', (_what, id, usesDataPath) => {
    expect(rewriteInputPathsForContainer(inputs(id, {}))).toEqual({ inputs: inputs(id, {}), usesDataPath });
  });
});
