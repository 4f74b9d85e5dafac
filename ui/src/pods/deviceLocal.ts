// What of a dataset entry stays on this computer: its device-local arguments (paths, output path,
// connection string, token), and among them the secrets kept in the credentials secret.
import { SECRET_ARGS, type DatasetCredentials, type DatasetSecrets } from './credentials';
import type { DatasourceEntry } from './types';

export const DEVICE_LOCAL_ARGS = ['path', 'output_path', 'connection_string', 'token'] as const;
export type DeviceLocalArgName = (typeof DEVICE_LOCAL_ARGS)[number];
export type DeviceLocalArgs = Partial<Record<DeviceLocalArgName, string>>;

const SECRETS: ReadonlySet<string> = new Set(SECRET_ARGS);
/** A dataset does not wait for these. */
const OPTIONAL: ReadonlySet<string> = new Set(['output_path', 'token']);

const argsOf = (entry: DatasourceEntry): Record<string, unknown> | undefined => entry.data_config?.datasource_args;

/** The entry with each set device-local argument nulled, and the non-empty texts among them. */
export function splitDeviceLocalArgs(entry: DatasourceEntry): { hubConfig: DatasourceEntry; localArgs: DeviceLocalArgs } {
  const args = argsOf(entry);
  if (!args || DEVICE_LOCAL_ARGS.every((name) => args[name] == null)) return { hubConfig: entry, localArgs: {} };
  const hubConfig = structuredClone(entry);
  const hubArgs = hubConfig.data_config!.datasource_args!;
  const localArgs: DeviceLocalArgs = {};
  for (const name of DEVICE_LOCAL_ARGS) {
    const value = args[name];
    if (value == null) continue;
    if (typeof value !== 'string') throw new Error(`Datasource arg ${name} of ${entry.name} is not a string, so it cannot be kept on this device`);
    hubArgs[name] = null;
    if (value !== '') localArgs[name] = value;
  }
  return { hubConfig, localArgs };
}

/** The secrets the entry holds as null that the stored credentials have a text for. */
export function secretsFromStorage(entry: DatasourceEntry, credentials: DatasetCredentials): DatasetSecrets {
  const args = argsOf(entry);
  const stored = credentials[entry.name];
  const found: DatasetSecrets = {};
  if (!args || !stored) return found;
  for (const name of SECRET_ARGS) {
    const text = stored[name];
    if (args[name] === null && typeof text === 'string' && text !== '') found[name] = text;
  }
  return found;
}

/** The entry's device-local arguments with the stored secrets laid in; undefined when it cannot be split. */
export function localArgsOf(entry: DatasourceEntry, credentials: DatasetCredentials): DeviceLocalArgs | undefined {
  try {
    return { ...splitDeviceLocalArgs(entry).localArgs, ...secretsFromStorage(entry, credentials) };
  } catch {
    return undefined;
  }
}

/** Name → device-local arguments, leaving out entries that fail to split or give nothing. */
export function deviceLocalArgsFor(entries: readonly DatasourceEntry[], credentials: DatasetCredentials): Record<string, DeviceLocalArgs> {
  const map: Record<string, DeviceLocalArgs> = {};
  for (const entry of entries) {
    const args = localArgsOf(entry, credentials);
    if (args && Object.keys(args).length) map[entry.name] = args;
  }
  return map;
}

/** The required device-local arguments the entry holds as null and `localArgs` does not give. */
export function missingDeviceLocalArgs(entry: DatasourceEntry, localArgs: DeviceLocalArgs): DeviceLocalArgName[] {
  const args = argsOf(entry) ?? {};
  return DEVICE_LOCAL_ARGS.filter((name) => args[name] === null && !OPTIONAL.has(name) && !localArgs[name]);
}

/** Names of the entries that lack a secret they need (and nothing but secrets). */
export function datasetsWaitingForSecrets(entries: readonly DatasourceEntry[], credentials: DatasetCredentials): string[] {
  const waiting: string[] = [];
  for (const entry of entries) {
    const localArgs = localArgsOf(entry, credentials);
    if (!localArgs) continue;
    const missing = missingDeviceLocalArgs(entry, localArgs);
    if (missing.some((name) => !SECRETS.has(name))) continue;
    const args = argsOf(entry) ?? {};
    const unfilled = SECRET_ARGS.some((name) => args[name] === null && !localArgs[name]);
    if (missing.length || unfilled) waiting.push(entry.name);
  }
  return waiting;
}

/** The entry with its null secrets filled from the stored credentials. */
export function withStoredSecrets(entry: DatasourceEntry, credentials: DatasetCredentials): DatasourceEntry {
  const secrets = secretsFromStorage(entry, credentials);
  if (!Object.keys(secrets).length) return entry;
  const filled = structuredClone(entry);
  Object.assign(filled.data_config!.datasource_args!, secrets);
  return filled;
}
