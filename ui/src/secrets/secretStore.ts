// The interface's secrets on this computer: one AES-GCM file per secret in the application's local
// data folder, sealed under the encryption master key the program keeps in the keychain. Every
// operation waits for the one before it to settle, so a key creation, a reset and concurrent reads
// and writes never interleave.
import { invoke } from '../bridge';
import * as fs from '../plugins/fs';
import { BaseDirectory } from '../plugins/path';
import { errorText, logger } from '../telemetry/logger';
import { importMasterKey, isSealed, open, seal } from './aesGcm';
import { userFileKey } from './userKey';

export const SECRET_IDS = ['smart-standalone', 'smart-backend-service', 'smart-standalone-epic-dcr'] as const;
export const CREDENTIALS_SECRET_PREFIX = 'device-local-dataset-credentials-';

export class SecretsLockedError extends Error {
  constructor() {
    super('Stored secrets cannot be read because the encryption key is missing');
    this.name = 'SecretsLockedError';
  }
}

export const credentialsSecretId = (userId: string): string => `${CREDENTIALS_SECRET_PREFIX}${userFileKey(userId)}`;

/** Whether a file name of the folder is one of the store's secrets. */
export const isSecretFileName = (name: string): boolean =>
  (SECRET_IDS as readonly string[]).includes(name) || name.startsWith(CREDENTIALS_SECRET_PREFIX);

export type SecretState = { stored: false } | { stored: true; value: string | null };

const errorName = (error: unknown): string => (error instanceof Error ? error.name : errorText(error));

/** A file written next to its secret before it replaces it; never one of the store's names. */
const temporaryName = (id: string) => `.${id}.${crypto.randomUUID()}.tmp`;

export interface SecretStoreOptions {
  baseDir?: BaseDirectory;
}

export class LocalSecretStore {
  private queue: Promise<unknown> = Promise.resolve();
  private readonly where: fs.BaseOptions;

  constructor(options: SecretStoreOptions = {}) {
    this.where = { baseDir: options.baseDir ?? BaseDirectory.AppLocalData };
  }

  /** Runs `step` after every operation queued before it; its failure does not stop the queue. */
  private enqueue<T>(step: () => Promise<T>): Promise<T> {
    const run = this.queue.then(step, step);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async readKey(): Promise<CryptoKey | null | 'unusable'> {
    let jwk: string | null;
    try {
      jwk = await invoke('get_encryption_key');
    } catch (error) {
      logger.warn(`Failed to read the encryption key from the keychain: ${errorName(error)}`);
      return 'unusable';
    }
    if (!jwk) return null;
    logger.debug('Importing encryption key from the keychain');
    try {
      return await importMasterKey(jwk);
    } catch (error) {
      logger.warn(`Failed to import encryption key that was retrieved from the keychain: ${errorName(error)}`);
      return 'unusable';
    }
  }

  /** The names of the folder's files that belong to the store. */
  private async storedNames(): Promise<string[]> {
    let entries: fs.DirEntry[];
    try {
      entries = await fs.readDir('', this.where);
    } catch (error) {
      if (!(await fs.exists('', this.where))) return [];
      throw error;
    }
    return entries.filter((entry) => entry.isFile && isSecretFileName(entry.name)).map((entry) => entry.name);
  }

  private async keyReady(): Promise<CryptoKey> {
    const key = await this.readKey();
    if (key === 'unusable') {
      logger.warn('The encryption key exists but cannot be used');
      throw new SecretsLockedError();
    }
    if (key) return key;
    if ((await this.storedNames()).length) {
      logger.warn('The encryption key is unavailable and secrets are stored');
      throw new SecretsLockedError();
    }
    logger.info('No secret is stored, asking for a new encryption key');
    try {
      await invoke('ensure_encryption_key');
    } catch (error) {
      logger.warn(`Could not create the encryption key: ${errorName(error)}`);
      throw new SecretsLockedError();
    }
    const created = await this.readKey();
    if (!created || created === 'unusable') {
      logger.warn('No usable encryption key after creating one');
      throw new SecretsLockedError();
    }
    return created;
  }

  private async read(id: string): Promise<SecretState> {
    logger.info(`Getting secret: ${id}`);
    if (!(await fs.exists(id, this.where))) return { stored: false };
    const key = await this.keyReady();
    try {
      const sealed = JSON.parse(await fs.readTextFile(id, this.where)) as unknown;
      if (!isSealed(sealed)) throw new SyntaxError('not an encrypted secret file');
      return { stored: true, value: await open(key, sealed) };
    } catch (error) {
      logger.warn(`Failed to get secret: ${id}: ${errorName(error)}`);
      return { stored: true, value: null };
    }
  }

  private async write(id: string, text: string, key: CryptoKey): Promise<void> {
    await fs.replaceTextFile(id, temporaryName(id), JSON.stringify(await seal(key, text)), this.where);
  }

  /** Removes a secret's file; a failure is logged and answered, not thrown. */
  private async remove(id: string): Promise<{ error: unknown } | null> {
    logger.info(`Deleting secret: ${id}`);
    try {
      await fs.remove(id, this.where);
      logger.info(`Secret deleted: ${id}`);
      return null;
    } catch (error) {
      logger.warn(`Failed to delete secret: ${id}: ${errorName(error)}`);
      return { error };
    }
  }

  storeSecret(id: string, text: string): Promise<void> {
    return this.enqueue(async () => {
      logger.debug(`Storing secret: ${id}`);
      await this.write(id, text, await this.keyReady());
    });
  }

  /** `change` gets the current text (null when not stored); null deletes, a text replaces it. */
  updateSecret(id: string, change: (value: string | null) => string | null | Promise<string | null>): Promise<void> {
    return this.enqueue(async () => {
      const current = await this.read(id);
      if (current.stored && current.value === null) throw new SecretsLockedError();
      const next = await change(current.stored ? current.value : null);
      if (next === null) {
        if (current.stored) await this.remove(id);
        return;
      }
      logger.debug(`Updating secret: ${id}`);
      await this.write(id, next, await this.keyReady());
    });
  }

  readSecretWithState(id: string): Promise<SecretState> {
    return this.enqueue(() => this.read(id));
  }

  async readSecret(id: string): Promise<string | null> {
    const state = await this.readSecretWithState(id);
    return state.stored ? state.value : null;
  }

  deleteSecret(id: string): Promise<void> {
    return this.enqueue(async () => {
      await this.remove(id);
    });
  }

  unlock(): Promise<void> {
    return this.enqueue(async () => {
      await this.keyReady();
    });
  }

  /**
   * Deletes every file of the store, then asks for a new key. A file that cannot be deleted stops
   * the reset with the key kept, so that no file is left that no key reads.
   */
  resetSecrets(): Promise<void> {
    return this.enqueue(async () => {
      for (const name of await this.storedNames()) {
        const failure = await this.remove(name);
        if (failure) throw failure.error instanceof Error ? failure.error : new Error(errorText(failure.error));
      }
      await invoke('reset_encryption_key');
    });
  }
}

/** The one store of the interface (one queue for every caller). */
export const localSecretStore = new LocalSecretStore();
