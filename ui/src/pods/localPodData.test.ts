import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { LocalSecretStore, credentialsSecretId } from '../secrets/secretStore';
import { LOCAL_DATA_FOLDER, installKeychainDouble, type KeychainDouble } from '../testing/keychain';
import { readCredentials, splitForFile, writeCredentials } from './credentials';
import { clearPodDataCache, loadUserPodData, saveUserPodData, type PodDataDeps } from './localPodData';
import type { LocalPodData, PodConfig } from './types';

const FOLDER = LOCAL_DATA_FOLDER;
const POD_FILE = `${FOLDER}/pod-config/alice-id.json`;
const SUBJECT = 'auth0|alice-id';

let plugins: PluginDoubles;
let keychain: KeychainDouble;
let store: LocalSecretStore;
let deps: PodDataDeps;

beforeEach(() => {
  plugins = installPluginDoubles();
  keychain = installKeychainDouble(plugins);
  store = new LocalSecretStore();
  deps = { installationUuid: () => Promise.resolve('4f2a9c1e-77aa-4b'), passwordFieldIds: new Set(['password']), store, now: () => 1700000000000 };
  clearPodDataCache();
});
afterEach(() => plugins.restore());

const writeFile = (path: string, text: string) => {
  plugins.dirs.add(path.slice(0, path.lastIndexOf('/')));
  plugins.files.set(path, new TextEncoder().encode(text));
};
const podFile = () => JSON.parse(plugins.textOf(POD_FILE) ?? 'null') as LocalPodData | null;
const podConfigNames = () => [...plugins.files.keys()].filter((p) => p.startsWith(`${FOLDER}/pod-config/`)).map((p) => p.slice(FOLDER.length + 12));

// A pod file of an early version: no format version, a long dataset name, a top-level schema.
const LONG = `Clinic Records ${'x'.repeat(70)}`;
const OLD_FILE = {
  podName: 'desktop-4f2a9c1e',
  hostname: '',
  podConfig: {
    name: 'desktop-4f2a9c1e',
    username: 'alice',
    schema: {},
    datasources: [{ name: LONG, datasource: 'CSVSource', data_config: { datasource_args: { path: '/c.csv' } } }],
  },
  podUserInputs: { [LONG]: { name: 'Clinic', selectedDataset: { id: 'csv' }, selectedProperties: { path: { value: '/c.csv' } } } },
};

describe('loading', () => {
  it('migrates a version-less file in memory and writes the migrated form only at the next save', async () => {
    const text = JSON.stringify(OLD_FILE, null, 2);
    writeFile(POD_FILE, text);
    const record = await loadUserPodData(SUBJECT, deps);
    const shortName = `clinic-records-${'x'.repeat(64 - 15)}`;
    expect(record).toMatchObject({
      hostname: 'test-host',
      podConfig: { version: '2.4.1', pod_db: { path: `${FOLDER}/pod-db/` }, datasources: [{ name: shortName }] },
      podUserInputs: { [shortName]: { name: 'Clinic' } },
    });
    expect(record.podConfig).not.toHaveProperty('schema');
    expect(plugins.textOf(POD_FILE)).toBe(text);
    expect(plugins.dirs.has(`${FOLDER}/pod-db`)).toBe(true);

    expect(await loadUserPodData(SUBJECT, deps)).toBe(record);
    expect(await saveUserPodData(SUBJECT, record.podConfig, record.podUserInputs, deps)).toBe(true);
    expect(podFile()).toEqual(record);
    expect(plugins.textOf(POD_FILE)).toBe(JSON.stringify(record, null, 2));
    expect(podConfigNames()).toEqual(['alice-id.json']);
  });

  it('uses a file whose version cannot be read unmigrated', async () => {
    const file = { ...OLD_FILE, podConfig: { ...OLD_FILE.podConfig, version: '2.3' } };
    writeFile(POD_FILE, JSON.stringify(file));
    const record = await loadUserPodData(SUBJECT, deps);
    expect(record.podConfig).toEqual(file.podConfig);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(plugins.logs.map((l) => l.message)).toContain("Could not parse semver from local pod config '2.3': Could not parse semantic version '2.3'");
  });

  it('writes the default record at once when there is no file; one file for "<prefix>|id" and "id"', async () => {
    const record = await loadUserPodData(SUBJECT, deps);
    expect(record).toEqual({ podName: 'desktop-4f2a9c1e', hostname: 'test-host', podConfig: null });
    expect(podFile()).toEqual(record);
    clearPodDataCache();
    expect(await loadUserPodData('alice-id', deps)).toEqual(record);
    expect(podConfigNames()).toEqual(['alice-id.json']);
  });

  it('names the default pod after the host without an installation id', async () => {
    deps.installationUuid = () => Promise.resolve(undefined);
    await expect(loadUserPodData(SUBJECT, deps)).resolves.toMatchObject({ podName: 'desktop-test-host' });
  });

  it('keeps an unreadable file aside before writing the default, and writes nothing when it cannot', async () => {
    writeFile(POD_FILE, '{"podName": "desk');
    const record = await loadUserPodData(SUBJECT, deps);
    expect(record.podConfig).toBeNull();
    expect(podConfigNames().sort()).toEqual(['alice-id.json', 'alice-id.json.unreadable-1700000000000']);
    expect(plugins.textOf(`${POD_FILE}.unreadable-1700000000000`)).toBe('{"podName": "desk');

    clearPodDataCache();
    plugins.files.clear();
    writeFile(POD_FILE, 'null');
    plugins.bridge.handle('plugin:fs|rename', () => {
      throw 'failed to rename: Permission denied (os error 13)';
    });
    await expect(loadUserPodData(SUBJECT, deps)).resolves.toMatchObject({ podConfig: null });
    expect(plugins.textOf(POD_FILE)).toBe('null');
  });

  it('makes a subject name no file outside the pod folder', async () => {
    await loadUserPodData('auth0|../../escape', deps);
    expect(podConfigNames()).toEqual(['..%2F..%2Fescape.json']);
  });
});

const CONFIG: PodConfig = {
  name: 'desktop-4f2a9c1e',
  username: 'alice',
  version: '2.4.1',
  datasources: [
    { name: 'db', datasource: 'DatabaseSource', data_config: { datasource_args: { connection_string: 'postgresql://u:secret@h:5432/d', token: '  ' } } },
    { name: 'csv', datasource: 'CSVSource', data_config: { datasource_args: { path: '/c.csv' } } },
  ],
};
const INPUTS = { db: { name: 'DB', selectedProperties: { host: { value: 'h' }, password: { value: 'secret' } } } };

describe('saving', () => {
  it('moves the secrets to the credentials secret and writes the file without them', async () => {
    expect(await saveUserPodData(SUBJECT, CONFIG, INPUTS, deps)).toBe(true);
    const file = podFile()!;
    expect(file.podConfig!.datasources![0]!.data_config!.datasource_args).toEqual({ connection_string: null });
    expect(file.podConfig!.datasources![1]).toEqual(CONFIG.datasources![1]);
    expect(file.podUserInputs).toEqual({ db: { name: 'DB', selectedProperties: { host: { value: 'h' } } } });
    expect(plugins.textOf(POD_FILE)).not.toContain('secret');
    await expect(readCredentials(SUBJECT, store)).resolves.toEqual({
      credentials: { db: { connection_string: 'postgresql://u:secret@h:5432/d' } },
      readable: true,
    });
    expect((await loadUserPodData(SUBJECT, deps)).podConfig).toBe(CONFIG);
  });

  it('writes nothing and answers false while the store is locked, or without a user', async () => {
    await loadUserPodData(SUBJECT, deps);
    const before = plugins.textOf(POD_FILE);
    await store.storeSecret('smart-standalone', 'x');
    keychain.key = null;
    expect(await saveUserPodData(SUBJECT, CONFIG, INPUTS, deps)).toBe(false);
    expect(plugins.textOf(POD_FILE)).toBe(before);
    expect(await saveUserPodData(null, CONFIG, INPUTS, deps)).toBe(false);
  });

  it('answers false when the file cannot be written', async () => {
    plugins.bridge.handle('plugin:fs|rename', () => {
      throw new TypeError('disk full');
    });
    expect(await saveUserPodData(SUBJECT, { ...CONFIG, datasources: [] }, undefined, deps)).toBe(false);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(plugins.logs.map((l) => l.message)).toContain('Could not write local data file for user alice-id: TypeError');
    expect(podConfigNames()).toEqual([]);
  });
});

describe('credentials secret', () => {
  it('reads empty and readable without a user or a secret, unreadable when it is not ours', async () => {
    await expect(readCredentials(null, store)).resolves.toEqual({ credentials: {}, readable: true });
    await expect(readCredentials(SUBJECT, store)).resolves.toEqual({ credentials: {}, readable: true });
    await store.storeSecret(credentialsSecretId(SUBJECT), '{"db": "text"}');
    await expect(readCredentials(SUBJECT, store)).resolves.toEqual({ credentials: {}, readable: false });
    await expect(writeCredentials(SUBJECT, { db: { token: 't' } }, 'store', store)).resolves.toBe('locked');
  });

  it('sets, removes and finally deletes entries', async () => {
    await expect(writeCredentials(SUBJECT, {}, 'store', store)).resolves.toBe('saved');
    await expect(writeCredentials(null, { a: { token: 't' } }, 'store', store)).resolves.toBe('no-session');
    await writeCredentials(SUBJECT, { a: { token: 't' }, b: { connection_string: 'c' } }, 'store', store);
    await writeCredentials(SUBJECT, { a: null, b: { connection_string: 'd' } }, 'put back', store);
    await expect(readCredentials(SUBJECT, store)).resolves.toEqual({ credentials: { b: { connection_string: 'd' } }, readable: true });
    await writeCredentials(SUBJECT, { b: {} }, 'remove', store);
    await expect(store.readSecretWithState(credentialsSecretId(SUBJECT))).resolves.toEqual({ stored: false });
  });

  it('splits blank secrets out of the file without keeping them', () => {
    const { file, credentials } = splitForFile({ podConfig: CONFIG }, new Set());
    expect(credentials).toEqual({ db: { connection_string: 'postgresql://u:secret@h:5432/d' } });
    expect(file.podConfig!.datasources![0]!.data_config!.datasource_args).toEqual({ connection_string: null });
    expect(CONFIG.datasources![0]!.data_config!.datasource_args!.token).toBe('  ');
  });
});
