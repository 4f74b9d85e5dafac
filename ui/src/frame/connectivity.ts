// The connectivity check: hub and access manager health, and the internet through the release
// list (every 60 s, also while the browser reports offline, on reconnect and focus).
import { useSyncExternalStore } from 'react';
import { useApiGet } from '../api/hooks';
import { useConfig } from '../config/ConfigProvider';

export const INTERNET_CHECK_MS = 60_000;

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
  const hub = useApiGet({ url: '/api/health', includeAuthToken: false });
  const am = useApiGet({ url: '/api/health', api: 'am', includeAuthToken: false });
  const internet = useApiGet({
    url: settings.releaseListUrl,
    includeAuthToken: false,
    swrOptions: { refreshInterval: INTERNET_CHECK_MS, refreshWhenOffline: true, dedupingInterval: 1_000 },
  });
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
