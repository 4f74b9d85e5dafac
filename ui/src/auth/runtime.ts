// The sign-in's parts, made once per run from the settings: token cache, identity client and
// refresher. The frame creates them before the first render (the cache is loaded from the vault).
import { emit } from '../plugins/event';
import type { WebSettings } from '../config/webSettings';
import { cacheKeys, TokenCache } from './tokenCache';
import { IdentityClient } from './identity';
import { TokenRefresher } from './refresh';
import { createStoreVault, type Vault } from './vault';
import { logger } from '../telemetry/logger';
import type { Fetcher } from '../api/proxiedFetch';

export const LOGOUT_EVENT = 'logout';

/** Signs the user out everywhere: the tray, the sidebar and the interface all use this event. */
export function emitLogout(): void {
  void emit(LOGOUT_EVENT).catch((failure: unknown) => logger.error('Could not emit logout', undefined, failure));
}

export interface Auth {
  cache: TokenCache;
  client: IdentityClient;
  refresher: TokenRefresher;
}

export interface AuthOptions {
  vault?: Vault;
  fetcher?: Fetcher;
  open?: (url: string) => Promise<void>;
  now?: () => number;
}

export async function createAuth(settings: WebSettings, options: AuthOptions = {}): Promise<Auth> {
  const cache = new TokenCache(cacheKeys(settings.identity.clientId, settings.identity.audience), settings.identity.claimNamespace, options.vault ?? createStoreVault());
  await cache.load();
  const client = new IdentityClient(settings, cache, options.open, options.fetcher, options.now);
  const refresher = new TokenRefresher(cache, client, emitLogout, options.now);
  return { cache, client, refresher };
}
