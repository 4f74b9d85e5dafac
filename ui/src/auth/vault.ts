// Where the sign-in survives a restart: the token cache, sealed with AES-GCM under the
// encryption master key, in the program's store `session.json`. Nothing of it goes to the web
// view's storage. Without a usable key the tokens live in memory for this run only.
import { Store } from '../plugins/store';
import { isSealed, open, readMasterKey, seal } from '../secrets/aesGcm';
import { appLog } from '../telemetry/logger';

export const VAULT_STORE = 'session.json';
export const VAULT_KEY = 'tokenCache';

export interface Vault {
  load(): Promise<Record<string, string>>;
  save(entries: Record<string, string>): Promise<void>;
}

const errorName = (failure: unknown) => (failure instanceof Error ? failure.name : String(failure));

export function createStoreVault(): Vault {
  let key: Promise<CryptoKey | null> | undefined;
  const masterKey = () => {
    key ??= readMasterKey().catch((failure: unknown) => {
      appLog.warn(`The sign-in cannot be kept on this computer: the encryption key is unusable (${errorName(failure)})`);
      key = undefined;
      return null;
    });
    return key;
  };
  const store = () => Store.load(VAULT_STORE, { autoSave: true });
  return {
    async load() {
      const sealed = await (await store()).get(VAULT_KEY);
      if (sealed === undefined || sealed === null) return {};
      const k = await masterKey();
      if (!k || !isSealed(sealed)) return {};
      try {
        const entries: unknown = JSON.parse(await open(k, sealed));
        return entries && typeof entries === 'object' ? (entries as Record<string, string>) : {};
      } catch (failure) {
        appLog.warn(`The kept sign-in cannot be read and is ignored: ${errorName(failure)}`);
        return {};
      }
    },
    async save(entries) {
      const s = await store();
      if (Object.keys(entries).length === 0) {
        await s.delete(VAULT_KEY);
        return;
      }
      const k = await masterKey();
      if (!k) {
        await s.delete(VAULT_KEY);
        return;
      }
      await s.set(VAULT_KEY, await seal(k, JSON.stringify(entries)));
    },
  };
}

/** A vault that keeps nothing (tests, and runs without a keychain). */
export function memoryVault(initial: Record<string, string> = {}): Vault & { saved: Record<string, string> } {
  const vault = {
    saved: { ...initial },
    load: async () => ({ ...vault.saved }),
    save: async (entries: Record<string, string>) => {
      vault.saved = { ...entries };
    },
  };
  return vault;
}
