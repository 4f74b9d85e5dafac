// Feature flags: a small client of our own for the flag service (see webSettings.ts for its
// protocol), the provider at the top of the stack, and the user context that identifies the
// signed-in user and forwards `enableCacheEncryption` to the native side.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { proxiedFetch, type Fetcher } from '../api/proxiedFetch';
import { logger } from './logger';

export type Flags = Record<string, unknown>;

export interface EvaluationContext {
  kind: 'multi';
  user: { kind: 'user'; key: string; name?: string; email?: string };
  device: { kind: 'device'; key: string; platform?: string; architecture?: string; appVersion?: string; userAgent?: string };
}

export interface FlagClient {
  identify(context: EvaluationContext): Promise<Flags>;
}

const base64url = (text: string) =>
  btoa(String.fromCharCode(...new TextEncoder().encode(text)))
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '');

export function createFlagClient(baseUrl: string, fetcher: Fetcher = proxiedFetch): FlagClient {
  return {
    async identify(context) {
      const response = await fetcher(`${baseUrl}/contexts/${base64url(JSON.stringify(context))}`, { method: 'GET', headers: { Accept: 'application/json' } });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const body = (await response.json()) as Record<string, { value?: unknown } | undefined>;
      return Object.fromEntries(Object.entries(body).map(([name, detail]) => [name, detail?.value]));
    },
  };
}

export function deviceKey(installationUuid: string | undefined, random: () => string = () => crypto.randomUUID()): string {
  return installationUuid ? `install|${installationUuid}` : `random|${random()}`;
}

interface FlagState {
  client: FlagClient;
  flags: Flags;
  /** Set once the user's context was identified (the flags are then the user's). */
  identified: boolean;
  setFlags: (flags: Flags) => void;
}

const FlagContext = createContext<FlagState | null>(null);

export function FeatureFlagsProvider({ client, children }: { client: FlagClient; children: ReactNode }) {
  const [state, setState] = useState<{ flags: Flags; identified: boolean }>({ flags: {}, identified: false });
  const value = useMemo(() => ({ client, ...state, setFlags: (flags: Flags) => setState({ flags, identified: true }) }), [client, state]);
  return <FlagContext.Provider value={value}>{children}</FlagContext.Provider>;
}

export function useFlags(): Flags {
  return useContext(FlagContext)?.flags ?? {};
}

/** A flag's value; a boolean flag is on only when it is exactly true. */
export function useFlag<T = unknown>(name: string): T | undefined {
  return useFlags()[name] as T | undefined;
}

export function useFlagEnabled(name: string): boolean {
  return useFlag(name) === true;
}

export async function forwardCacheEncryption(value: unknown): Promise<void> {
  try {
    await invoke('set_cache_encryption_flag', { enabled: value === true });
  } catch {
    logger.error('Could not record the enableCacheEncryption flag for the orchestrator');
  }
}

export interface FlagUser {
  username?: string;
  email?: string;
  sub?: string;
  userAgent?: string;
  installationUuid?: string;
  platform?: string;
  architecture?: string;
  appVersion?: string;
}

/** Identifies the user once name, e-mail, user agent, `sub` and the client are all there. */
export function FeatureFlagUserContext({ user, children }: { user: FlagUser; children: ReactNode }) {
  const state = useContext(FlagContext);
  const { username, email, sub, userAgent, installationUuid, platform, architecture, appVersion } = user;
  const randomKey = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (!state || !username || !email || !userAgent || !sub) return;
    let current = true;
    randomKey.current ??= crypto.randomUUID();
    const context: EvaluationContext = {
      kind: 'multi',
      user: { kind: 'user', key: sub, name: username, email },
      device: { kind: 'device', key: deviceKey(installationUuid, () => randomKey.current!), platform, architecture, appVersion, userAgent },
    };
    state.client.identify(context).then(
      (flags) => {
        if (current) state.setFlags(flags);
      },
      (failure: unknown) => {
        if (current) logger.error(`Error when submitting user context for ${username} to LaunchDarkly`, { flags: state.flags }, failure);
      },
    );
    return () => {
      current = false;
    };
    // The flags themselves are read for the failure line only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state?.client, username, email, sub, userAgent, installationUuid, platform, architecture, appVersion]);

  const cacheEncryption = state?.flags.enableCacheEncryption;
  const identified = state?.identified ?? false;
  useEffect(() => {
    if (identified) void forwardCacheEncryption(cacheEncryption);
  }, [identified, cacheEncryption]);
  return <>{children}</>;
}
