import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { shortenDatasetNames, toDatasetIdentifier } from './identifiers';
import { POD_CONFIG_MIGRATIONS, migratePodConfig, sortMigrations } from './migrations';
import { parseSemVer } from './semver';
import type { PodConfig } from './types';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
});
afterEach(() => plugins.restore());

const context = { ensurePodDbDirectory: () => Promise.resolve('/data/pod-db/') };
const lines = () => plugins.logs.map((l) => l.message);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('semantic versions', () => {
  it.each(['1.2.3', '0.0.0', '10.20.30'])('reads %s', (text) => expect(() => parseSemVer(text)).not.toThrow());
  it.each(['v1.2.3', '2.3', '1.2.3.4', '1.2.x', '1.-2.3', ' 1.2.3', '1.2.3-beta', '1..3', ''])('refuses %j', (text) =>
    expect(() => parseSemVer(text)).toThrow(`Could not parse semantic version '${text}'`),
  );
  it('orders the table and refuses two migrations of one version', () => {
    expect(POD_CONFIG_MIGRATIONS).toHaveLength(19);
    expect(sortMigrations([...POD_CONFIG_MIGRATIONS].reverse()).map((s) => s.migration.version)).toEqual(
      POD_CONFIG_MIGRATIONS.map((m) => m.version),
    );
    const twice = [
      { version: '1.0.1', description: 'a', migrate: (c: PodConfig) => c },
      { version: '1.0.1', description: 'b', migrate: (c: PodConfig) => c },
    ];
    expect(() => sortMigrations(twice)).toThrow('Found two PodConfigMigrations for the same semver: a and b');
  });
});

describe('dataset identifiers', () => {
  it.each([
    ['My Data_Set!!', 70, 'my-data-set'],
    ['--a--b--', 70, 'a-b'],
    ['abcdef', 4, 'abcd'],
    ['ab-cd', 3, 'ab'],
  ])('%j within %d is %j', (text, limit, id) => expect(toDatasetIdentifier(text, limit)).toBe(id));

  it('shortens names that do not fit beside "alice", keeping them distinct', () => {
    const shared = 'x'.repeat(64);
    const first = `${shared}${'a'.repeat(16)}`;
    const second = `${shared}${'b'.repeat(16)}`;
    const fits = 'Short Name!';
    const renamed = shortenDatasetNames('alice', [first, fits, second]);
    expect([...renamed]).toEqual([
      [first, shared],
      [second, `${'x'.repeat(62)}-1`],
    ]);
  });
});

// A configuration of the first format, with an entry for each kind of change.
const OLD: PodConfig = {
  name: 'desktop-abc',
  username: 'alice',
  schema: { old: true },
  pod_details_config: { display_name: 'x' },
  datasources: [
    {
      name: 'eyes',
      datasource: 'DICOMOphthalmologySource',
      data_config: {
        datasource_args: { path: '/scans/index.CSV', ophthalmology_csv_columns: ['c'], file_creation_cutoff_date: { year: 2020 }, fast_load: true },
        force_stypes: { pod_name: { eyes: { image: ['SLO Image Data 0'], text: ['t'] } } },
      },
    },
    {
      name: 'table',
      datasource: 'CSVSource',
      data_config: {
        datasource_args: { path: '/t.csv', file_modification_cutoff_date: 0, file_extension: '.csv', max_file_size: 10 },
        column_descriptions: { table: { a: 'A' } },
      },
    },
    { name: 'view', datasource: 'SQLViewConfig' },
    { name: 'topcon-old', datasource: 'TopConSource' },
    { name: 'topcon', datasource: 'TopconSource', data_config: { datasource_args: { path: '/tc' } } },
    { name: 'h', datasource: 'HeidelbergSource', data_config: { datasource_args: { path: '/h', ophthalmology_args: { check_required_fields: true } } } },
  ],
};

const MIGRATED = {
  name: 'desktop-abc',
  username: 'alice',
  version: '2.4.1',
  pod_db: { path: '/data/pod-db/' },
  datasources: [
    {
      name: 'eyes',
      datasource: 'DICOMOphthalmologySource',
      data_config: {
        datasource_args: {
          path: '/scans/index.CSV',
          dicom_ophthalmology_csv_columns: ['c'],
          images_only: true,
          ophthalmology_args: { modality: 'OCT', match_slo: false, drop_row_on_missing_slo: false, check_required_fields: false },
        },
        force_stypes: { text: ['t'], image_prefix: ['SLO Image Data'] },
        file_system_filters: { file_creation_min_date: { year: 2020 }, min_file_size: null, max_file_size: null },
      },
    },
    {
      name: 'table',
      datasource: 'CSVSource',
      data_config: {
        datasource_args: { path: '/t.csv', file_modification_cutoff_date: 0 },
        column_descriptions: { a: 'A' },
        file_system_filters: { min_file_size: null, max_file_size: 10, file_extension: '.csv' },
      },
    },
    {
      name: 'topcon',
      datasource: 'TopconSource',
      data_config: { datasource_args: { path: '/tc', ophthalmology_args: { check_required_fields: false } } },
    },
    // 1.4.0 empties the Heidelberg arguments, so 2.3.5 sets the check again.
    { name: 'h', datasource: 'HeidelbergSource', data_config: { datasource_args: { path: '/h', ophthalmology_args: { check_required_fields: false } } } },
  ],
};

describe('migratePodConfig', () => {
  it('brings a configuration without a version to the current format, on a copy', async () => {
    const given = structuredClone(OLD);
    await expect(migratePodConfig(given, context)).resolves.toEqual(MIGRATED);
    expect(given).toEqual(OLD);
    await settle();
    expect(lines().filter((l) => l.startsWith('Migrating PodConfig to '))).toHaveLength(19);
    expect(lines()).toContain('Migrating PodConfig to 1.1.0: Enable pod_db');
  });

  it('runs only the newer migrations, and none for the current version', async () => {
    const at232 = { ...structuredClone(MIGRATED), version: '2.3.2', schema: {}, datasources: [{ name: 'x'.repeat(70), datasource: 'CSVSource' }] };
    const migrated = await migratePodConfig(at232, context);
    expect(migrated).toMatchObject({ version: '2.4.1', pod_db: { path: '/data/pod-db/' }, datasources: [{ name: 'x'.repeat(64) }] });
    expect(migrated).not.toHaveProperty('schema');
    await settle();
    expect(lines().filter((l) => l.startsWith('Migrating')).map((l) => l.split(':')[0])).toEqual(
      ['2.3.3', '2.3.4', '2.3.5', '2.4.0', '2.4.1'].map((v) => `Migrating PodConfig to ${v}`),
    );
    expect(lines()).toContain(
      `Renamed dataset '${'x'.repeat(70)}' to '${'x'.repeat(64)}' as it exceeded the character limit once combined with the username.`,
    );
    const current = structuredClone(MIGRATED);
    expect(await migratePodConfig(current, context)).toBe(current);
  });

  it('keeps a configuration whose version cannot be read', async () => {
    const config = { ...structuredClone(OLD), version: '2.3' };
    expect(await migratePodConfig(config, context)).toBe(config);
    await settle();
    expect(lines()).toContain("Could not parse semver from local pod config '2.3': Could not parse semantic version '2.3'");
    await expect(migratePodConfig(null, context)).resolves.toBeNull();
  });

  it('keeps the configuration when a step fails', async () => {
    const failing = { ensurePodDbDirectory: () => Promise.reject(new Error('disk full')) };
    const config = structuredClone(OLD);
    expect(await migratePodConfig(config, failing)).toBe(config);
    await settle();
    expect(lines()).toContain("Could not parse semver from local pod config 'undefined': disk full");
  });
});
