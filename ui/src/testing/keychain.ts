// The program's encryption master key for tests of the secret files: `key` is what
// `get_encryption_key` answers (null: none), `ensure_encryption_key` creates the test key and
// `reset_encryption_key` drops it. The local data folder exists.
import type { PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TEST_MASTER_KEY } from './fixtures';

export const LOCAL_DATA_FOLDER = '/home/test/.local/share/com.corvanta.desktop';

export interface KeychainDouble {
  key: string | null;
}

export function installKeychainDouble(plugins: PluginDoubles): KeychainDouble {
  const keychain: KeychainDouble = { key: TEST_MASTER_KEY };
  plugins.dirs.add(LOCAL_DATA_FOLDER);
  plugins.bridge.handle('get_encryption_key', () => keychain.key);
  plugins.bridge.handle('ensure_encryption_key', () => void (keychain.key = TEST_MASTER_KEY));
  plugins.bridge.handle('reset_encryption_key', () => void (keychain.key = null));
  return keychain;
}
