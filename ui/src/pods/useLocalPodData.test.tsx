import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { LocalSecretStore } from '../secrets/secretStore';
import { installKeychainDouble } from '../testing/keychain';
import { clearPodDataCache, type PodDataDeps } from './localPodData';
import { EMPTY_POD_DATA, usePodRecord } from './useLocalPodData';

let plugins: PluginDoubles;
const deps: PodDataDeps = { installationUuid: () => Promise.resolve('abc-1'), passwordFieldIds: new Set(), store: new LocalSecretStore() };
beforeEach(() => {
  plugins = installPluginDoubles();
  installKeychainDouble(plugins);
  clearPodDataCache();
});
afterEach(() => plugins.restore());

describe('usePodRecord', () => {
  it('answers the empty record without a user, the loaded one after, and follows saves', async () => {
    const { result, rerender } = renderHook(({ sub }) => usePodRecord(sub, deps), { initialProps: { sub: undefined as string | undefined } });
    expect(result.current.userPodData).toBe(EMPTY_POD_DATA);
    await expect(result.current.saveUserPodData(null, undefined)).resolves.toBe(false);
    rerender({ sub: 'auth0|bob' });
    await waitFor(() => expect(result.current.userPodData.podName).toBe('desktop-abc'));
    const config = { name: 'desktop-abc', username: 'bob', version: '2.4.1', datasources: [] };
    await act(async () => {
      await expect(result.current.saveUserPodData(config, {})).resolves.toBe(true);
    });
    expect(result.current.userPodData.podConfig).toEqual(config);
    expect(plugins.textOf('/home/test/.local/share/com.corvanta.desktop/pod-config/bob.json')).toContain('"username": "bob"');
  });
});
