// The connectivity check: hub and access manager health, and the internet through the release
// list (every 60 s, also while the browser reports offline, on reconnect and focus, identical
// requests within 1 s merged). The start-up page and the frame's offline page read it.
import { useSyncExternalStore } from 'react';
import type { SWRConfiguration } from 'swr';
import { useApiGet } from '../api/hooks';
import { useConfig } from '../config/ConfigProvider';

export const INTERNET_CHECK_MS = 60_000;
export const CHECK_DEDUPE_MS = 1_000;
/** A failing platform check is asked again after 5 s, doubling up to a minute. */
export const PLATFORM_RETRY_FIRST_MS = 5_000;
export const PLATFORM_RETRY_MAX_MS = 60_000;

export function platformRetryDelay(retryCount: number): number {
  return Math.min(PLATFORM_RETRY_MAX_MS, PLATFORM_RETRY_FIRST_MS * 2 ** Math.max(0, retryCount - 1));
}

// The hub and access-manager checks have no interval of their own: without a retry, a platform
// that answered an error once would keep the start-up page on its error screen after it recovers
// until the window happens to get the focus again.
const platformCheck: SWRConfiguration = {
  shouldRetryOnError: true,
  onErrorRetry: (_error, _key, _config, revalidate, { retryCount }) => {
    setTimeout(() => void revalidate({ retryCount }), platformRetryDelay(retryCount));
  },
};

const internetCheck: SWRConfiguration = {
  refreshInterval: INTERNET_CHECK_MS,
  refreshWhenOffline: true,
  dedupingInterval: CHECK_DEDUPE_MS,
  focusThrottleInterval: CHECK_DEDUPE_MS,
};

function subscribe(onChange: () => void) {
  window.addEventListener('online', onChange);
  window.addEventListener('offline', onChange);
  return () => {
    window.removeEventListener('online', onChange);
    window.removeEventListener('offline', onChange);
  };
}

export const useBrowserOnline = () => useSyncExternalStore(subscribe, () => navigator.onLine);

export interface Connectivity {
  isLoading: boolean;
  isOnline: boolean;
  isInternetDisconnected: boolean;
  hubError?: Error;
  hubResponseStatusCode?: number;
  amError?: Error;
  amResponseStatusCode?: number;
  internetConnectionError?: Error;
  internetConnectionStatusCode?: number;
}

export function useConnectivity(): Connectivity {
  const { settings } = useConfig();
  const browserOnline = useBrowserOnline();
  const hub = useApiGet({ url: '/api/health', includeAuthToken: false, swrOptions: platformCheck });
  const am = useApiGet({ url: '/api/health', api: 'am', includeAuthToken: false, swrOptions: platformCheck });
  const internet = useApiGet({ url: settings.releaseListUrl, includeAuthToken: false, swrOptions: internetCheck });
  const online = (r: { error?: Error; statusCode?: number; data?: unknown }) => r.statusCode === 200 && !r.error;
  return {
    isLoading: hub.isLoading || am.isLoading || internet.isLoading,
    isOnline: online(hub) && online(am) && online(internet),
    isInternetDisconnected: !browserOnline || (!internet.isLoading && internet.statusCode !== undefined && !online(internet)),
    hubError: hub.error,
    hubResponseStatusCode: hub.statusCode,
    amError: am.error,
    amResponseStatusCode: am.statusCode,
    internetConnectionError: internet.error,
    internetConnectionStatusCode: internet.statusCode,
  };
}
