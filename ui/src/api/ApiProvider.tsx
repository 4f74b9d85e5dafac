// The API context: product, installation id, ProxiedFetch, the session, the user agent, the
// serialiser, the error logger and the router's navigation; and the request cache around it.
import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';
import { SWRConfig } from 'swr';
import { useNavigate } from 'react-router';
import { proxiedFetch, userAgent, type Fetcher } from './proxiedFetch';
import { logger } from '../telemetry/logger';
import type { ApiSession } from '../auth/types';

export type Serialiser = ((body: unknown) => BodyInit) | 'none';

export interface ApiContextValue {
  product: 'desktop';
  installationUuid?: string;
  setInstallationUuid: (uuid: string | undefined) => void;
  fetcher: Fetcher;
  session: ApiSession;
  userAgent: string;
  serialiser: Serialiser;
  errorLogger: (line: string) => void;
  redirectTo: (path: string) => void;
  routerReplace: (path: string) => void;
  navigateBack: () => void;
}

/** Exported for content rendered outside the provider's tree (toasts) that carries its value along. */
export const ApiContext = createContext<ApiContextValue | null>(null);

export function useApiContext(): ApiContextValue {
  const value = useContext(ApiContext);
  if (!value) throw new Error('useApiContext outside ApiProvider');
  return value;
}

export const jsonSerialiser = (body: unknown): BodyInit => JSON.stringify(body);

/** Options of the request cache: dedupe, revalidation on focus and reconnect. */
export const swrDefaults = {
  dedupingInterval: 2_000,
  revalidateOnFocus: true,
  revalidateOnReconnect: true,
  shouldRetryOnError: false,
};

// One request cache per mount of the provider (the whole run, or one test).
const newCache = () => new Map();

export function ApiProvider({ session, fetcher = proxiedFetch, children }: { session: ApiSession; fetcher?: Fetcher; children: ReactNode }) {
  const navigate = useNavigate();
  const [installationUuid, setInstallationUuid] = useState<string | undefined>(undefined);
  const value = useMemo<ApiContextValue>(
    () => ({
      product: 'desktop',
      installationUuid,
      setInstallationUuid,
      fetcher,
      session,
      userAgent: userAgent(),
      serialiser: jsonSerialiser,
      errorLogger: (line) => logger.error(line),
      redirectTo: (path) => void navigate(path),
      routerReplace: (path) => void navigate(path, { replace: true }),
      navigateBack: () => void navigate(-1),
    }),
    [installationUuid, fetcher, session, navigate],
  );
  return (
    <ApiContext.Provider value={value}>
      <SWRConfig value={{ ...swrDefaults, provider: newCache }}>{children}</SWRConfig>
    </ApiContext.Provider>
  );
}
