// The local pod file of each signed-in user (`pod-config/<user key>.json` in the local data
// folder) and its per-page cache by subject. A loaded configuration is migrated in memory; the
// migrated form reaches the file with the next save. The file never holds the datasets' secrets:
// they go to the credentials secret first.
import * as fs from '../plugins/fs';
import * as os from '../plugins/os';
import { appLocalDataDir, BaseDirectory, join } from '../plugins/path';
import { localSecretStore, type LocalSecretStore } from '../secrets/secretStore';
import { userFileKey } from '../secrets/userKey';
import { appLog } from '../telemetry/logger';
import { splitForFile, writeCredentials } from './credentials';
import { shortenDatasetNames, toDatasetIdentifier } from './identifiers';
import { migratePodConfig } from './migrations';
import type { HubHostedDatasetConfigs, LocalPodData, PodConfig, PodUserInputs } from './types';

export const POD_CONFIG_FOLDER = 'pod-config';
export const POD_DB_FOLDER = 'pod-db';

const LOCAL = { baseDir: BaseDirectory.AppLocalData };

export interface PodDataDeps {
  /** The orchestrator's installation id (names the default pod). */
  installationUuid(): Promise<string | undefined>;
  /** Ids of the dataset wizard's password fields: their inputs never reach the file. */
  passwordFieldIds: ReadonlySet<string>;
  store?: LocalSecretStore;
  now?: () => number;
}

const cache = new Map<string, LocalPodData>();
const loading = new Map<string, Promise<LocalPodData>>();

/** Forgets every loaded record (tests; the cache otherwise lives as long as the page). */
export function clearPodDataCache(): void {
  cache.clear();
  loading.clear();
}

export const podFileName = (subject: string) => `${POD_CONFIG_FOLDER}/${userFileKey(subject)}.json`;

const typeName = (error: unknown): string => (error instanceof Error ? error.name : typeof error);

export async function resolveHostname(hostname?: string | null): Promise<string> {
  if (hostname) return hostname;
  try {
    return (await os.hostname()) || 'unknown';
  } catch {
    return 'unknown';
  }
}

/** The pod database folder, created when missing, with a trailing separator. */
export async function ensurePodDbDirectory(): Promise<string> {
  const path = await join(await appLocalDataDir(), POD_DB_FOLDER);
  const separator = path.includes('\\') && !path.includes('/') ? '\\' : '/';
  try {
    if (!(await fs.exists(POD_DB_FOLDER, LOCAL))) await fs.mkdir(POD_DB_FOLDER, { ...LOCAL, recursive: true });
  } catch (error) {
    appLog.error(`Could not ensure pod_db directory exists: ${JSON.stringify(error)}`);
  }
  return `${path}${separator}`;
}

/** A name beside the pod file that no user's file has. */
const temporaryName = (name: string) => `${POD_CONFIG_FOLDER}/.${name.slice(POD_CONFIG_FOLDER.length + 1)}.${crypto.randomUUID()}.tmp`;

/** Writes the record: its secrets to the credentials secret first, then the file without them. */
async function writeRecord(subject: string, record: LocalPodData, deps: PodDataDeps): Promise<boolean> {
  const key = userFileKey(subject);
  try {
    const { file, credentials } = splitForFile(
      { podConfig: record.podConfig, podUserInputs: record.podUserInputs },
      deps.passwordFieldIds,
    );
    if (Object.keys(credentials).length) {
      const stored = await writeCredentials(subject, credentials, 'store', deps.store ?? localSecretStore);
      if (stored !== 'saved') return false;
    }
    if (!(await fs.exists(POD_CONFIG_FOLDER, LOCAL))) await fs.mkdir(POD_CONFIG_FOLDER, { ...LOCAL, recursive: true });
    const content: LocalPodData = { ...record, podConfig: file.podConfig };
    if (file.podUserInputs) content.podUserInputs = file.podUserInputs;
    const name = podFileName(subject);
    await fs.replaceTextFile(name, temporaryName(name), JSON.stringify(content, null, 2), LOCAL);
    return true;
  } catch (error) {
    appLog.debug(`Could not write local data file for user ${key}: ${typeName(error)}`);
    return false;
  }
}

function renameInputs(inputs: PodUserInputs, renamed: Map<string, string>): PodUserInputs {
  return Object.fromEntries(Object.entries(inputs).map(([name, value]) => [renamed.get(name) ?? name, value]));
}

async function readRecord(subject: string): Promise<LocalPodData> {
  const parsed = JSON.parse(await fs.readTextFile(podFileName(subject), LOCAL)) as unknown;
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw new SyntaxError('The pod file does not hold an object');
  const record = parsed as LocalPodData;
  const loaded: LocalPodData = { ...record, hostname: await resolveHostname(record.hostname) };
  if (record.podConfig && record.podUserInputs) {
    const names = (record.podConfig.datasources ?? []).map((entry) => entry.name);
    loaded.podUserInputs = renameInputs(record.podUserInputs, shortenDatasetNames(record.podConfig.username ?? '', names));
  }
  loaded.podConfig = await migratePodConfig(record.podConfig ?? null, { ensurePodDbDirectory });
  return loaded;
}

async function defaultRecord(deps: PodDataDeps): Promise<LocalPodData> {
  const hostname = await resolveHostname();
  const installation = await deps.installationUuid().catch(() => undefined);
  const x = installation ? installation.split('-')[0]! : hostname;
  return { podName: toDatasetIdentifier(`desktop-${x}`), hostname, podConfig: null };
}

async function load(subject: string, deps: PodDataDeps): Promise<LocalPodData> {
  const key = userFileKey(subject);
  try {
    return await readRecord(subject);
  } catch (error) {
    appLog.debug(`Could not read local data file for user ${key}: ${JSON.stringify(error)}`);
  }
  const record = await defaultRecord(deps);
  const name = podFileName(subject);
  const present = await fs.exists(name, LOCAL).catch(() => true);
  if (present) {
    // An unreadable file is kept aside under another name before the default replaces it.
    try {
      await fs.rename(name, `${name}.unreadable-${(deps.now ?? Date.now)()}`, LOCAL);
    } catch (error) {
      appLog.warn(`Could not move the unreadable local data file for user ${key} aside: ${typeName(error)}`);
      return record;
    }
  }
  await writeRecord(subject, record, deps);
  return record;
}

/** The subject's record: read (and migrated) on first use, from the cache afterwards. */
export function loadUserPodData(subject: string, deps: PodDataDeps): Promise<LocalPodData> {
  const cached = cache.get(subject);
  if (cached) return Promise.resolve(cached);
  let pending = loading.get(subject);
  if (!pending) {
    pending = load(subject, deps).then((record) => {
      cache.set(subject, record);
      loading.delete(subject);
      return record;
    });
    loading.set(subject, pending);
  }
  return pending;
}

/** Puts the configuration and inputs into the cached record as given, then writes the file. */
export async function saveUserPodData(
  subject: string | null | undefined,
  podConfig: PodConfig | null,
  podUserInputs: PodUserInputs | undefined,
  deps: PodDataDeps,
): Promise<boolean> {
  if (!subject) return false;
  const record = await loadUserPodData(subject, deps);
  record.podConfig = podConfig;
  if (podUserInputs === undefined) delete record.podUserInputs;
  else record.podUserInputs = podUserInputs;
  return writeRecord(subject, record, deps);
}

export async function saveHubHostedDatasetConfigsMigration(
  subject: string | null | undefined,
  migration: HubHostedDatasetConfigs,
  deps: PodDataDeps,
): Promise<boolean> {
  if (!subject) return false;
  const record = await loadUserPodData(subject, deps);
  record.hubHostedDatasetConfigs = migration;
  return writeRecord(subject, record, deps);
}
