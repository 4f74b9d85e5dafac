import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TEST_MASTER_KEY } from '../testing/fixtures';
import { LOCAL_DATA_FOLDER, installKeychainDouble, type KeychainDouble } from '../testing/keychain';
import { LocalSecretStore, SecretsLockedError, credentialsSecretId } from './secretStore';
import { userFileKey } from './userKey';

const FOLDER = LOCAL_DATA_FOLDER;
const OTHER_KEY = JSON.stringify({ kty: 'oct', k: 'ISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0-P0A', alg: 'A256GCM' });

let plugins: PluginDoubles;
let keychain: KeychainDouble;
let store: LocalSecretStore;

beforeEach(() => {
  plugins = installPluginDoubles();
  keychain = installKeychainDouble(plugins);
  store = new LocalSecretStore();
});
afterEach(() => plugins.restore());

const commands = () => plugins.bridge.calls.map((c) => c.command).filter((c) => c.endsWith('encryption_key'));
const namesInFolder = () => [...plugins.files.keys()].map((p) => p.slice(FOLDER.length + 1)).sort();

describe('writing and reading', () => {
  it('round-trips a secret with a fresh nonce per write, through a temporary file', async () => {
    await store.storeSecret('smart-standalone', 'token 1');
    const first = JSON.parse(plugins.textOf(`${FOLDER}/smart-standalone`)!) as { iv: number[]; encrypted: number[] };
    await store.storeSecret('smart-standalone', 'token 1');
    const second = JSON.parse(plugins.textOf(`${FOLDER}/smart-standalone`)!) as { iv: number[] };
    expect(first.iv).toHaveLength(12);
    expect(first.iv).not.toEqual(second.iv);
    expect(first.encrypted).toHaveLength('token 1'.length + 16);
    await expect(store.readSecret('smart-standalone')).resolves.toBe('token 1');
    const writes = plugins.bridge.calls.filter((c) => c.command === 'plugin:fs|write_text_file').map((c) => String(c.args.path));
    expect(writes.every((name) => name.startsWith('.smart-standalone.') && name.endsWith('.tmp'))).toBe(true);
    expect(namesInFolder()).toEqual(['smart-standalone']);
  });

  it('answers not stored without touching the key', async () => {
    keychain.key = null;
    await expect(store.readSecretWithState('smart-backend-service')).resolves.toEqual({ stored: false });
    expect(commands()).toEqual([]);
  });

  it('creates the key on first use when nothing is stored', async () => {
    keychain.key = null;
    plugins.files.set(`${FOLDER}/notes.txt`, new Uint8Array([1]));
    await store.storeSecret('smart-standalone-epic-dcr', 'reg');
    expect(commands()).toEqual(['get_encryption_key', 'ensure_encryption_key', 'get_encryption_key']);
    await expect(store.readSecret('smart-standalone-epic-dcr')).resolves.toBe('reg');
  });

  it('is locked without a key while secrets are stored, and never asks for a new one', async () => {
    await store.storeSecret('smart-standalone', 'x');
    keychain.key = null;
    await expect(store.storeSecret('smart-backend-service', 'y')).rejects.toBeInstanceOf(SecretsLockedError);
    await expect(store.readSecret('smart-standalone')).rejects.toThrow('Stored secrets cannot be read because the encryption key is missing');
    await expect(store.unlock()).rejects.toBeInstanceOf(SecretsLockedError);
    expect(commands()).not.toContain('ensure_encryption_key');
  });

  it('is locked when the key cannot be read or used', async () => {
    plugins.bridge.handle('get_encryption_key', () => {
      throw 'keychain locked';
    });
    await expect(store.unlock()).rejects.toBeInstanceOf(SecretsLockedError);
    keychain.key = '{"kty":"oct","k":"AQ"}';
    plugins.bridge.handle('get_encryption_key', () => keychain.key);
    await expect(store.unlock()).rejects.toBeInstanceOf(SecretsLockedError);
    const lines = plugins.logs.map((l) => l.message);
    expect(lines).toEqual(expect.arrayContaining([expect.stringContaining('Failed to read the encryption key from the keychain: keychain locked')]));
    expect(lines.filter((l) => l.includes('The encryption key exists but cannot be used'))).toHaveLength(2);
  });

  it('reads a file of an old key as stored without a value, and refuses to update it', async () => {
    await store.storeSecret('smart-standalone', 'old');
    keychain.key = OTHER_KEY;
    await expect(store.readSecretWithState('smart-standalone')).resolves.toEqual({ stored: true, value: null });
    let called = false;
    await expect(
      store.updateSecret('smart-standalone', () => {
        called = true;
        return 'new';
      }),
    ).rejects.toBeInstanceOf(SecretsLockedError);
    expect(called).toBe(false);
    keychain.key = TEST_MASTER_KEY;
    await expect(store.readSecret('smart-standalone')).resolves.toBe('old');
  });

  it('updates from the current value; null deletes', async () => {
    await store.updateSecret('smart-standalone', (value) => `${value ?? 'none'}+1`);
    await store.updateSecret('smart-standalone', (value) => `${value}+2`);
    await expect(store.readSecret('smart-standalone')).resolves.toBe('none+1+2');
    await store.updateSecret('smart-standalone', () => null);
    await expect(store.readSecretWithState('smart-standalone')).resolves.toEqual({ stored: false });
  });
});

describe('the queue', () => {
  it('runs operations in call order and goes on after a failure', async () => {
    const order: string[] = [];
    const results = await Promise.allSettled([
      store.storeSecret('smart-standalone', 'a').then(() => order.push('store')),
      store.updateSecret('smart-standalone', () => {
        throw new Error('change failed');
      }),
      store.readSecret('smart-standalone').then((v) => order.push(`read ${v}`)),
      store.updateSecret('smart-standalone', (v) => `${v}b`).then(() => order.push('update')),
      store.readSecret('smart-standalone').then((v) => order.push(`read ${v}`)),
    ]);
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'rejected', 'fulfilled', 'fulfilled', 'fulfilled']);
    expect(order).toEqual(['store', 'read a', 'update', 'read ab']);
  });
});

describe('deleting and resetting', () => {
  it('logs a failed delete and goes on', async () => {
    await expect(store.deleteSecret('smart-standalone')).resolves.toBeUndefined();
    expect(plugins.logs.map((l) => l.message)).toEqual(
      expect.arrayContaining(['Deleting secret: smart-standalone', expect.stringContaining('Failed to delete secret: smart-standalone: ')]),
    );
  });

  it('deletes only the store files, then resets the key', async () => {
    await store.storeSecret('smart-standalone', 'a');
    await store.storeSecret(credentialsSecretId('auth0|alice'), 'c');
    plugins.files.set(`${FOLDER}/alice.json`, new Uint8Array([1]));
    await store.resetSecrets();
    expect(namesInFolder()).toEqual(['alice.json']);
    expect(commands().at(-1)).toBe('reset_encryption_key');
  });

  it('stops after a failed delete and keeps the key', async () => {
    await store.storeSecret('smart-standalone', 'a');
    await store.storeSecret('smart-backend-service', 'b');
    plugins.bridge.handle('plugin:fs|remove', (args) => {
      if (String(args.path) === 'smart-backend-service') throw 'failed to remove: Permission denied (os error 13)';
      plugins.files.delete(`${FOLDER}/${String(args.path)}`);
      return null;
    });
    await expect(store.resetSecrets()).rejects.toThrow('Permission denied');
    expect(commands()).not.toContain('reset_encryption_key');
    await expect(store.readSecret('smart-backend-service')).resolves.toBe('b');
  });
});

describe('file names of users', () => {
  it.each([
    ['auth0|alice', 'alice'],
    ['alice', 'alice'],
    ['google-oauth2|a|b', 'a|b'],
    ['auth0|../../etc', '..%2F..%2Fetc'],
    ['auth0|a\\b', 'a%5Cb'],
    ['auth0|a\0b', 'a%00b'],
    ['auth0|..', '%2E%2E'],
    ['auth0|.', '%2E'],
    ['auth0|', ''],
    ['auth0|50%2F', '50%252F'],
    ['auth0|a.b', 'a.b'],
  ])('%j', (userId, key) => expect(userFileKey(userId)).toBe(key));

  it('names the credentials secret', () => {
    expect(credentialsSecretId('auth0|alice')).toBe('device-local-dataset-credentials-alice');
  });
});
