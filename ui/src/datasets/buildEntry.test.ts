import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GOLDEN_CASES, formValues } from './testdata/golden';
import { buildDatasetEntry, GENERATE_FAILED, newPodConfig, type DatasetInputs } from './buildEntry';
import { datasetInputsFromForm } from './validation';
import { dateToDateValue, dateValueToDate, readDateValue } from './dates';
import { PASSWORD_FIELD_IDS } from './catalogue';
import { NAME_WITHOUT_LETTERS } from './identifier';
import type { LocalPodData } from '../pods/types';

const lines: { level: 'info' | 'warn'; message: string }[] = [];
const log = { info: (message: string) => void lines.push({ level: 'info', message }), warn: (message: string) => void lines.push({ level: 'warn', message }) };

// A zone east of UTC: a day taken from the UTC parts of a local midnight would be the day before.
beforeEach(() => {
  vi.stubEnv('TZ', 'Asia/Tokyo');
  lines.length = 0;
});
afterEach(() => {
  vi.unstubAllEnvs();
});

const inputs = (id: string, properties: Record<string, unknown>, name = 'Scans'): DatasetInputs => ({
  name,
  description: '',
  selectedDataset: { id },
  selectedProperties: Object.fromEntries(Object.entries(properties).map(([key, value]) => [key, { value }])),
  enabled: true,
});

describe('golden entries', () => {
  it.each(GOLDEN_CASES.map((golden) => [golden.file, golden] as const))('%s', (_file, golden) => {
    const built = buildDatasetEntry({ podName: golden.pod, podConfig: null }, datasetInputsFromForm(golden.type, formValues(golden)), golden.user, log, '/pod-db/', undefined, undefined, golden.remote, golden.remote);
    expect(built.entry).toEqual(golden.entry);
  });

  it('covers every type of the catalogue', () => {
    expect(new Set(GOLDEN_CASES.map((golden) => golden.type)).size).toBe(11);
  });
});

describe('generating values', () => {
  it('logs the inputs it skips: unset values and fields without a place', () => {
    buildDatasetEntry({ podName: 'p', podConfig: null }, inputs('intermine', { 'intermine-service-url': 'u', 'enable-ehr-integration': true, 'intermine-service-token': null }), 'ann', log);
    expect(lines).toEqual([
      { level: 'info', message: 'While generating dataset config for cardId intermine did not find a path for intermine-template-name - ignoring' },
      { level: 'info', message: 'While generating dataset config for cardId intermine did not find a path for enable-ehr-integration - ignoring' },
      { level: 'info', message: 'While generating dataset config for cardId intermine found null value for intermine-service-token - ignoring' },
    ]);
  });

  it.each([
    ['an invalid date', 'min-dob', new Date(Number.NaN)],
    ['a text in a date field', 'file-creation-min-date', 'yesterday'],
    ['an object', 'min-file-size', { mb: 3 }],
  ])('fails on %s and names the field', (_what, field, value) => {
    expect(() => buildDatasetEntry(null, inputs('heidelberg', { 'image-folder-location': '/d', [field]: value }), 'ann', log)).toThrow(GENERATE_FAILED);
    expect(lines.at(-1)).toEqual({ level: 'warn', message: `Could not generate dataset config for cardId=heidelberg and fields ${field}` });
  });

  it('logs an unknown modality and leaves the modality open', () => {
    const { entry } = buildDatasetEntry(null, inputs('dicom-csv', { 'ophthalmology-dicom-location-folder': '/d', 'modality-select': 'Fundus' }), 'ann', log);
    expect(entry.data_config?.datasource_args?.ophthalmology_args).toEqual({ modality: null, match_slo: false, drop_row_on_missing_slo: false });
    expect(lines.map((line) => line.message)).toContain('Got unsupported value for modality: Fundus');
  });

  it('reads a date that went through the pod file as the same day', () => {
    const day = new Date(1950, 2, 5);
    const stored = JSON.parse(JSON.stringify(day)) as string;
    const { entry } = buildDatasetEntry(null, inputs('heidelberg', { 'image-folder-location': '/d', 'min-dob': stored }), 'ann', log);
    expect((entry.data_config?.datasource_args?.ophthalmology_args as Record<string, unknown>).minimum_dob).toEqual({ year: 1950, month: 3, day: 5 });
  });

  it('refuses a name that cannot make an identifier of its own instead of writing the bare pod name', () => {
    expect(() => buildDatasetEntry({ podName: 'desktop-ab12', podConfig: null }, inputs('csv', { 'csv-file-location': '/a.csv' }, '!!!'), 'ann', log)).toThrow(NAME_WITHOUT_LETTERS);
  });
});

describe('the pod configuration around the entry', () => {
  const existing: LocalPodData = {
    podName: 'desktop-ab12',
    hostname: 'host',
    podConfig: {
      name: 'desktop-ab12',
      username: 'ann',
      pod_db: { path: '/old-db/' },
      version: '2.4.1',
      datasources: [
        { name: 'desktop-ab12-first', datasource: 'CSVSource', data_config: { datasource_args: { path: '/first.csv' } } },
        { name: 'desktop-ab12-scans', datasource: 'CSVSource', data_config: { datasource_args: { path: '/old.csv' } } },
      ],
    },
    podUserInputs: { 'desktop-ab12-first': { name: 'First', enabled: false }, 'desktop-ab12-scans': { name: 'Scans', enabled: false } },
  };

  it('starts a new configuration with the one entry and its inputs enabled', () => {
    const built = buildDatasetEntry({ podName: 'desktop-ab12', podConfig: null }, inputs('csv', { 'csv-file-location': '/a.csv' }), 'ann', log, '/db/', { provider: 'x' }, { KEY: 'v' });
    expect(built.podConfig).toEqual({ name: 'desktop-ab12', username: 'ann', pod_db: { path: '/db/' }, version: '2.4.1', ehr_config: { provider: 'x' }, secrets: { KEY: 'v' }, datasources: [built.entry] });
    expect(built.podUserInputs).toEqual({ 'desktop-ab12-scans': { ...inputs('csv', { 'csv-file-location': '/a.csv' }), enabled: true } });
  });

  it('replaces the entry of the same name in place, keeps the others and their inputs, and sets the EHR configuration', () => {
    const built = buildDatasetEntry(existing, inputs('csv', { 'csv-file-location': '/new.csv' }), 'ann', log, '/db/', { provider: 'y' });
    expect(built.podConfig.datasources?.map((entry) => [entry.name, entry.data_config?.datasource_args?.path])).toEqual([
      ['desktop-ab12-first', '/first.csv'],
      ['desktop-ab12-scans', '/new.csv'],
    ]);
    expect(built.podConfig.pod_db).toEqual({ path: '/old-db/' });
    expect(built.podConfig.ehr_config).toEqual({ provider: 'y' });
    expect(built.podUserInputs['desktop-ab12-first']).toEqual({ name: 'First', enabled: false });
    expect(built.podUserInputs['desktop-ab12-scans']?.enabled).toBe(true);
    expect(existing.podConfig?.datasources?.[1]?.data_config?.datasource_args?.path).toBe('/old.csv');
  });

  it('appends a new name', () => {
    const built = buildDatasetEntry(existing, inputs('csv', { 'csv-file-location': '/n.csv' }, 'Other'), 'ann', log);
    expect(built.podConfig.datasources?.map((entry) => entry.name)).toEqual(['desktop-ab12-first', 'desktop-ab12-scans', 'desktop-ab12-other']);
  });

  it('names a new configuration after the dataset when there is no pod name yet', () => {
    expect(newPodConfig({ podName: undefined, podConfig: null }, 'sales', 'ann')).toEqual({ name: 'sales', username: 'ann', version: '2.4.1' });
  });
});

describe('dates', () => {
  it.each(['Asia/Tokyo', 'America/Los_Angeles', 'UTC'])('a picked day stays that day in %s', (tz) => {
    vi.stubEnv('TZ', tz);
    const picked = new Date(1950, 2, 5);
    expect(dateToDateValue(picked)).toEqual({ year: 1950, month: 3, day: 5 });
    expect(dateValueToDate({ year: 1950, month: 3, day: 5 }).getTime()).toBe(picked.getTime());
    expect(readDateValue(picked.toISOString())).toEqual({ year: 1950, month: 3, day: 5 });
  });
});

it('knows the password inputs the pod file must leave out', () => {
  expect([...PASSWORD_FIELD_IDS].sort()).toEqual(['intermine-service-token', 'sql-omop-db-password']);
});
