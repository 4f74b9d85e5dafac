// The versioned changes of the pod configuration format. A configuration is migrated when it is
// loaded: every migration newer than its `version` runs in version order on a copy.
import { appLog } from '../telemetry/logger';
import { shortenDatasetNames } from './identifiers';
import { compareSemVer, parseSemVer, type SemVer } from './semver';
import type { DatasourceEntry, PodConfig } from './types';

export const CURRENT_POD_CONFIG_VERSION = '2.4.1';

export interface MigrationContext {
  /** The pod database folder, created when missing. */
  ensurePodDbDirectory(): Promise<string>;
}

export interface PodConfigMigration {
  version: string;
  description: string;
  migrate(config: PodConfig, context: MigrationContext): PodConfig | Promise<PodConfig>;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);

function getPath(root: Json, path: string): unknown {
  let at: unknown = root;
  for (const key of path.split('.')) {
    if (!isObject(at)) return undefined;
    at = at[key];
  }
  return at;
}

function setPath(root: Json, path: string, value: unknown): void {
  const keys = path.split('.');
  const last = keys.pop()!;
  let at = root;
  for (const key of keys) {
    if (!isObject(at[key])) at[key] = {};
    at = at[key] as Json;
  }
  at[last] = value;
}

function deletePath(root: Json, path: string): void {
  const keys = path.split('.');
  const last = keys.pop()!;
  const parent = keys.length ? getPath(root, keys.join('.')) : root;
  if (isObject(parent)) delete parent[last];
}

const dataConfig = (entry: DatasourceEntry): Json => {
  if (!isObject(entry.data_config)) entry.data_config = {};
  return entry.data_config;
};
const args = (entry: DatasourceEntry): Json => {
  const config = dataConfig(entry);
  if (!isObject(config.datasource_args)) config.datasource_args = {};
  return config.datasource_args as Json;
};

/** Moves a truthy value inside `data_config`; absent, null, false, 0 and "" stay where they are. */
export function moveMember(entry: DatasourceEntry, from: string, to: string): void {
  const config = dataConfig(entry);
  const value = getPath(config, from);
  if (!value) return;
  setPath(config, to, value);
  deletePath(config, from);
}

/** The step applied to every dataset entry of the configuration. */
const eachEntry =
  (change: (entry: DatasourceEntry, config: PodConfig) => void) =>
  (config: PodConfig): PodConfig => {
    for (const entry of config.datasources ?? []) change(entry, config);
    return config;
  };
const ofKinds =
  (kinds: string[], change: (entry: DatasourceEntry) => void) =>
  (entry: DatasourceEntry): void => {
    if (kinds.includes(entry.datasource)) change(entry);
  };
const dropKinds = (kinds: string[]) => (config: PodConfig) => {
  if (Array.isArray(config.datasources)) config.datasources = config.datasources.filter((entry) => !kinds.includes(entry.datasource));
  return config;
};

/** Replaces `force_stypes` and `column_descriptions` by their member of that name, when they have one. */
function unwrapMember(entry: DatasourceEntry, name: string): void {
  const config = dataConfig(entry);
  for (const key of ['force_stypes', 'column_descriptions']) {
    const value = config[key];
    if (isObject(value) && Object.hasOwn(value, name)) config[key] = value[name];
  }
}

const FILTER_DATES = ['file_creation_min_date', 'file_creation_max_date', 'file_modification_min_date', 'file_modification_max_date'];
const FILTER_SIZES = ['min_file_size', 'max_file_size'];
const OPHTHALMOLOGY_KINDS = ['DICOMOphthalmologySource', 'HeidelbergSource', 'TopconSource'];

export const POD_CONFIG_MIGRATIONS: PodConfigMigration[] = [
  {
    version: '1.1.0',
    description: 'Enable pod_db',
    migrate: async (config, context) => ({ ...config, pod_db: { path: await context.ensurePodDbDirectory() } }),
  },
  {
    version: '1.2.0',
    description: 'Migrate to new DICOMOphthalmologySource argument name',
    migrate: eachEntry(
      ofKinds(['DICOMOphthalmologySource'], (entry) =>
        moveMember(entry, 'datasource_args.ophthalmology_csv_columns', 'datasource_args.dicom_ophthalmology_csv_columns'),
      ),
    ),
  },
  {
    version: '1.3.0',
    description: 'Set images_only to true for dicom datasources',
    migrate: eachEntry(ofKinds(['DICOMOphthalmologySource', 'DICOMSource'], (entry) => void (args(entry).images_only = true))),
  },
  {
    version: '1.4.0',
    description: 'Update ophthalmology args for modality and SLO matching',
    migrate: eachEntry((entry) => {
      if (entry.datasource === 'DICOMOphthalmologySource') {
        args(entry).ophthalmology_args = { modality: 'OCT', match_slo: true, drop_row_on_missing_slo: false };
      } else if (entry.datasource === 'HeidelbergSource' || entry.datasource === 'TopConSource') {
        args(entry).ophthalmology_args = {};
      }
    }),
  },
  {
    version: '1.5.0',
    description: 'Update ophthalmology modality based on path and match slo settings',
    migrate: eachEntry(
      ofKinds(['DICOMOphthalmologySource'], (entry) => {
        const a = args(entry);
        const csv = typeof a.path === 'string' && a.path.toLowerCase().endsWith('.csv');
        a.ophthalmology_args = { modality: csv ? 'OCT' : null, match_slo: false, drop_row_on_missing_slo: false };
      }),
    ),
  },
  {
    version: '1.6.0',
    description: "Update 'cutoff' date to 'min' date for FileSystemIterableSource datasources",
    migrate: eachEntry((entry) => {
      moveMember(entry, 'datasource_args.file_creation_cutoff_date', 'datasource_args.file_creation_min_date');
      moveMember(entry, 'datasource_args.file_modification_cutoff_date', 'datasource_args.file_modification_min_date');
    }),
  },
  {
    version: '1.7.0',
    description: 'Remove any datasources that are SQLViewConfig or DropColViewConfig',
    migrate: dropKinds(['SQLViewConfig', 'DropColViewConfig']),
  },
  { version: '1.8.0', description: 'Remove TopCon and CCDASource datasources', migrate: dropKinds(['TopConSource', 'CCDASource']) },
  {
    version: '2.0.0',
    description: 'Refactor force_stypes and column_descriptions keys to remove pod name',
    migrate: eachEntry((entry) => unwrapMember(entry, 'pod_name')),
  },
  {
    version: '2.1.0',
    description: 'Refactor filters on the pod config and remove deprecated args.',
    migrate: eachEntry((entry) => {
      const a = entry.data_config?.datasource_args;
      if (!isObject(a) || ![...FILTER_DATES, ...FILTER_SIZES].some((key) => a[key] != null)) return;
      const filter: Json = {};
      for (const key of FILTER_DATES) filter[key] = a[key] ?? {};
      for (const key of FILTER_SIZES) filter[key] = a[key] ?? null;
      for (const key of [...FILTER_DATES, ...FILTER_SIZES, 'fast_load', 'iterable', 'cache_images']) delete a[key];
      a.filter = filter;
    }),
  },
  {
    version: '2.2.0',
    description: 'Add file_extension and strict_file_extension to the filter.',
    migrate: eachEntry((entry) => {
      const a = entry.data_config?.datasource_args;
      if (!isObject(a)) return;
      for (const key of ['file_extension', 'strict_file_extension']) {
        if (a[key] == null) continue;
        if (!isObject(a.filter)) a.filter = {};
        (a.filter as Json)[key] = a[key];
        delete a[key];
      }
    }),
  },
  {
    version: '2.3.0',
    description: 'Add file_extension and strict_file_extension to the filter.',
    migrate: eachEntry((entry) => {
      const a = entry.data_config?.datasource_args;
      if (!isObject(a) || !a.filter) return;
      a.file_system_filter = a.filter;
      delete a.filter;
    }),
  },
  {
    version: '2.3.1',
    description: 'Fix refactor force_stypes and column_descriptions keys to remove pod name',
    migrate: eachEntry((entry) => unwrapMember(entry, entry.name)),
  },
  {
    version: '2.3.2',
    description: 'Replace image: SLO Image Data 0 with image_prefix: SLO Image Data',
    migrate: eachEntry((entry) => {
      const stypes = entry.data_config?.force_stypes;
      if (!isObject(stypes)) return;
      const image = stypes.image;
      if (!Array.isArray(image) || image.length !== 1 || image[0] !== 'SLO Image Data 0') return;
      delete stypes.image;
      stypes.image_prefix = [...(Array.isArray(stypes.image_prefix) ? (stypes.image_prefix as unknown[]) : []), 'SLO Image Data'];
    }),
  },
  {
    version: '2.3.3',
    description: 'Fix 2.3.0 migration',
    migrate: eachEntry((entry) => {
      const a = entry.data_config?.datasource_args;
      if (!isObject(a) || !Object.hasOwn(a, 'file_system_filter')) return;
      dataConfig(entry).file_system_filters = a.file_system_filter;
      delete a.file_system_filter;
    }),
  },
  {
    version: '2.3.4',
    description: 'Correct filters to the correct shape',
    migrate: eachEntry((entry) => {
      const filters = entry.data_config?.file_system_filters;
      if (!isObject(filters)) return;
      for (const [key, value] of Object.entries(filters)) if (isObject(value) && !Object.keys(value).length) delete filters[key];
    }),
  },
  {
    version: '2.3.5',
    description: 'Add ophthalmology_args to TopconSource and initialize check_required_fields',
    migrate: eachEntry((entry) => {
      if (!OPHTHALMOLOGY_KINDS.includes(entry.datasource)) return;
      const a = args(entry);
      if (entry.datasource === 'TopconSource' && !Object.hasOwn(a, 'ophthalmology_args')) a.ophthalmology_args = {};
      const ophthalmology = a.ophthalmology_args;
      if (isObject(ophthalmology) && !Object.hasOwn(ophthalmology, 'check_required_fields')) ophthalmology.check_required_fields = false;
    }),
  },
  {
    version: '2.4.0',
    description: 'Remove deprecated top-level fields not supported by Python SDK',
    migrate: (config) => {
      for (const key of ['pod_details_config', 'datasource', 'data_config', 'schema']) delete config[key];
      return config;
    },
  },
  {
    version: '2.4.1',
    description: 'Rename dataset identifiers that are too long once combined with the username',
    migrate: (config) => {
      const entries = config.datasources ?? [];
      const renamed = shortenDatasetNames(config.username ?? '', entries.map((entry) => entry.name));
      for (const entry of entries) {
        const next = renamed.get(entry.name);
        if (next === undefined) continue;
        appLog.info(`Renamed dataset '${entry.name}' to '${next}' as it exceeded the character limit once combined with the username.`);
        entry.name = next;
      }
      return config;
    },
  },
];

interface Sorted {
  semver: SemVer;
  migration: PodConfigMigration;
}

/** The migrations in version order; two of one version are a programming error. */
export function sortMigrations(migrations: PodConfigMigration[]): Sorted[] {
  const sorted = migrations
    .map((migration) => ({ semver: parseSemVer(migration.version), migration }))
    .sort((a, b) => compareSemVer(a.semver, b.semver));
  sorted.forEach((item, i) => {
    const next = sorted[i + 1];
    if (next && compareSemVer(item.semver, next.semver) === 0) {
      throw new Error(`Found two PodConfigMigrations for the same semver: ${item.migration.description} and ${next.migration.description}`);
    }
  });
  return sorted;
}

const SORTED = sortMigrations(POD_CONFIG_MIGRATIONS);

/** The configuration brought to the current format; unchanged when it is current or cannot be migrated. */
export async function migratePodConfig<T extends PodConfig | null | undefined>(config: T, context: MigrationContext, sorted = SORTED): Promise<T> {
  if (!config) return config;
  try {
    const from = config.version ? parseSemVer(config.version) : { major: 1, minor: 0, patch: 0 };
    const due = sorted.filter((item) => compareSemVer(item.semver, from) > 0);
    if (!due.length) return config;
    let next = structuredClone(config) as PodConfig;
    for (const { migration } of due) {
      appLog.info(`Migrating PodConfig to ${migration.version}: ${migration.description}`);
      next = await migration.migrate(next, context);
      next.version = migration.version;
    }
    return next as T;
  } catch (error) {
    const message = error instanceof Error && error.message ? `: ${error.message}` : '';
    appLog.error(`Could not parse semver from local pod config '${String(config.version)}'${message}`);
    return config;
  }
}
