// The datasets' secrets (connection strings and tokens) kept out of the pod file: one encrypted
// secret per user, a map from dataset name to its secrets.
import { z } from '../config/zod';
import { LocalSecretStore, SecretsLockedError, credentialsSecretId, localSecretStore } from '../secrets/secretStore';
import { errorText, logger } from '../telemetry/logger';
import type { DatasourceEntry, PodConfig, PodUserInputs } from './types';

export const SECRET_ARGS = ['connection_string', 'token'] as const;
export type DatasetSecrets = Partial<Record<(typeof SECRET_ARGS)[number], string>>;
export type DatasetCredentials = Record<string, DatasetSecrets>;

const credentialsSchema = z.record(z.string(), z.object({ connection_string: z.string().optional(), token: z.string().optional() }));

const isBlankText = (value: unknown) => typeof value === 'string' && !value.trim();

/** The entry with its set secrets nulled, and the secrets that are not blank. */
export function splitSecrets(entry: DatasourceEntry): { hubConfig: DatasourceEntry; secrets: DatasetSecrets } {
  const args = entry.data_config?.datasource_args;
  if (!args || SECRET_ARGS.every((name) => args[name] == null)) return { hubConfig: entry, secrets: {} };
  const hubConfig = structuredClone(entry);
  const hubArgs = hubConfig.data_config!.datasource_args!;
  const secrets: DatasetSecrets = {};
  for (const name of SECRET_ARGS) {
    const value = args[name];
    if (value == null) continue;
    if (typeof value !== 'string') throw new Error(`Datasource arg ${name} of ${entry.name} is not a string, so it cannot be kept on this device`);
    hubArgs[name] = null;
    if (value.trim()) secrets[name] = value;
  }
  return { hubConfig, secrets };
}

export interface PodPair {
  podConfig: PodConfig | null;
  podUserInputs?: PodUserInputs | undefined;
}

/**
 * What the pod file may hold (the entries with their secrets nulled, the inputs without the
 * wizard's password fields) and the secrets that go to the credentials secret instead.
 */
export function splitForFile(pair: PodPair, passwordFieldIds: ReadonlySet<string>): { file: PodPair; credentials: DatasetCredentials } {
  const credentials: DatasetCredentials = {};
  let podConfig = pair.podConfig;
  if (podConfig?.datasources) {
    podConfig = {
      ...podConfig,
      datasources: podConfig.datasources.map((entry) => {
        let cleaned = entry;
        const args = entry.data_config?.datasource_args;
        if (args && SECRET_ARGS.some((name) => isBlankText(args[name]))) {
          cleaned = structuredClone(entry);
          const cleanedArgs = cleaned.data_config!.datasource_args!;
          for (const name of SECRET_ARGS) if (isBlankText(cleanedArgs[name])) delete cleanedArgs[name];
        }
        const { hubConfig, secrets } = splitSecrets(cleaned);
        if (Object.keys(secrets).length) credentials[entry.name] = secrets;
        return hubConfig;
      }),
    };
  }
  let podUserInputs = pair.podUserInputs;
  if (podUserInputs) {
    podUserInputs = Object.fromEntries(
      Object.entries(podUserInputs).map(([name, inputs]) => {
        if (!inputs.selectedProperties) return [name, inputs];
        const kept = Object.entries(inputs.selectedProperties).filter(([id]) => !passwordFieldIds.has(id));
        return [name, { ...inputs, selectedProperties: Object.fromEntries(kept) }];
      }),
    );
  }
  return { file: { podConfig, ...(podUserInputs ? { podUserInputs } : {}) }, credentials };
}

export interface CredentialsRead {
  credentials: DatasetCredentials;
  readable: boolean;
}

/** The signed-in user's dataset credentials; `readable` false when the secret cannot be read. */
export async function readCredentials(userId: string | null | undefined, store: LocalSecretStore = localSecretStore): Promise<CredentialsRead> {
  if (!userId) return { credentials: {}, readable: true };
  try {
    const state = await store.readSecretWithState(credentialsSecretId(userId));
    if (!state.stored) {
      await store.unlock();
      return { credentials: {}, readable: true };
    }
    if (state.value === null) return { credentials: {}, readable: false };
    const parsed = parseCredentials(state.value);
    if (!parsed) {
      logger.warn('The dataset credentials secret is not valid JSON');
      return { credentials: {}, readable: false };
    }
    return { credentials: parsed, readable: true };
  } catch (error) {
    logger.warn(`Could not read the dataset credentials secret: ${errorText(error)}`);
    return { credentials: {}, readable: false };
  }
}

function parseCredentials(text: string): DatasetCredentials | null {
  try {
    const parsed = credentialsSchema.safeParse(JSON.parse(text));
    return parsed.success ? (parsed.data as DatasetCredentials) : null;
  } catch {
    return null;
  }
}

export type CredentialsWrite = 'saved' | 'no-session' | 'locked' | 'failed';

/** Sets (or with null or nothing, removes) the given datasets' entries of the credentials secret. */
export async function writeCredentials(
  userId: string | null | undefined,
  changes: Record<string, DatasetSecrets | null>,
  verb: 'store' | 'put back' | 'remove',
  store: LocalSecretStore = localSecretStore,
): Promise<CredentialsWrite> {
  const names = Object.keys(changes);
  if (!names.length) return 'saved';
  if (!userId) return 'no-session';
  try {
    await store.updateSecret(credentialsSecretId(userId), (stored) => {
      const current = stored === null ? {} : parseCredentials(stored);
      if (!current) throw new SecretsLockedError();
      for (const name of names) {
        const secrets = changes[name];
        const kept = Object.fromEntries(Object.entries(secrets ?? {}).filter(([, value]) => value !== undefined && value !== ''));
        if (Object.keys(kept).length) current[name] = kept;
        else delete current[name];
      }
      return Object.keys(current).length ? JSON.stringify(current) : null;
    });
    return 'saved';
  } catch (error) {
    logger.warn(`Could not ${verb} the credentials of the datasets ${names.join(', ')}: ${errorText(error)}`);
    return error instanceof SecretsLockedError ? 'locked' : 'failed';
  }
}
