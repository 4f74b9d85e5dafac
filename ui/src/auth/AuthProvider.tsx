// The identity client's state for the pages (signed-in user, last error, sign-in and sign-out)
// and the session that every other part of the interface reads.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { once } from '../plugins/event';
import { useConfig } from '../config/ConfigProvider';
import { logger } from '../telemetry/logger';
import { decodeEntry, sessionFrom, STORAGE_EVENT, type Claims, type StorageEventDetail } from './tokenCache';
import { EMPTY_SESSION, type ApiSession, type Session } from './types';
import type { Auth } from './runtime';

export const LOCAL_REDIRECT_URI = 'http://localhost:29208';

export interface SignedInUser extends Claims {
  username: string;
  userId: string;
  auth0UserId: string;
}

export interface IdentityState {
  auth: Auth;
  isAuthenticated: boolean;
  user: SignedInUser | undefined;
  error: Error | undefined;
  setError(error: Error | undefined): void;
  openLoginPage(): Promise<void>;
  openSignupPage(): Promise<void>;
  handleRedirect(url: string): Promise<void>;
  logout(): void;
}

const IdentityContext = createContext<IdentityState | null>(null);

export function useIdentity(): IdentityState {
  const state = useContext(IdentityContext);
  if (!state) throw new Error('useIdentity outside IdentityProvider');
  return state;
}

export function signedInUser(claims: Claims | undefined, ns: string): SignedInUser | undefined {
  if (!claims) return undefined;
  const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
  return {
    ...claims,
    username: text(claims[`${ns}username`]) ?? '',
    userId: text(claims[`${ns}user-id`]) ?? claims.sub,
    auth0UserId: text(claims[`${ns}auth0-user-id`]) ?? claims.sub,
  };
}

export function IdentityProvider({ auth, children }: { auth: Auth; children: ReactNode }) {
  const { hubUrl, settings } = useConfig();
  const ns = settings.identity.claimNamespace;
  const read = useCallback(() => {
    const claims = auth.client.user();
    return { user: signedInUser(claims, ns), isAuthenticated: !!claims && auth.cache.tokens().kind !== 'none' };
  }, [auth, ns]);
  const [snapshot, setSnapshot] = useState(read);
  const [error, setError] = useState<Error | undefined>(undefined);
  const localServerStarted = useRef(false);

  useEffect(() => {
    const onStorage = () => setSnapshot(read());
    window.addEventListener(STORAGE_EVENT, onStorage);
    return () => window.removeEventListener(STORAGE_EVENT, onStorage);
  }, [read]);

  const handleRedirect = useCallback(
    async (url: string) => {
      try {
        await auth.client.handleRedirectCallback(url);
        setError(undefined);
      } catch (failure) {
        setError(failure instanceof Error ? failure : new Error(String(failure)));
      }
      setSnapshot(read());
    },
    [auth, read],
  );

  const start = useCallback(
    async (screenHint?: 'signup') => {
      // Sign out locally first: only the cached session goes.
      auth.client.logout();
      setSnapshot(read());
      try {
        if (!settings.developmentBuild) {
          await auth.client.loginWithRedirect({ redirectUri: `${hubUrl}/deeplink?path=/logged-in`, screenHint });
          return;
        }
        logger.info('Running in MacOS development - not using deeplink for login');
        if (!localServerStarted.current) {
          localServerStarted.current = true;
          await invoke('start_local_oauth_server', {});
          await once<string>('oauth_redirect_uri', (payload) => {
            void invoke('stop_local_oauth_server').catch(() => undefined);
            void handleRedirect(`${LOCAL_REDIRECT_URI}${String(payload)}`);
          });
        }
        await auth.client.loginWithRedirect({ redirectUri: LOCAL_REDIRECT_URI, screenHint });
      } catch (failure) {
        setError(failure instanceof Error ? failure : new Error(String(failure)));
      }
    },
    [auth, hubUrl, read, settings.developmentBuild, handleRedirect],
  );

  const value = useMemo<IdentityState>(
    () => ({
      auth,
      ...snapshot,
      error,
      setError,
      openLoginPage: () => start(),
      openSignupPage: () => start('signup'),
      handleRedirect,
      logout: () => {
        auth.client.logout();
        auth.refresher.clear();
        setSnapshot(read());
      },
    }),
    [auth, snapshot, error, start, handleRedirect, read],
  );
  return <IdentityContext.Provider value={value}>{children}</IdentityContext.Provider>;
}

export const SessionContext = createContext<Session>(EMPTY_SESSION);

export const useSession = (): Session => useContext(SessionContext);

/** The session of the cache's tokens when they carry an access token. */
function cachedSession(auth: Auth, ns: string): Session | undefined {
  const tokens = auth.cache.tokens();
  if (tokens.kind !== 'access') return undefined;
  const session = sessionFrom(tokens, ns);
  return { ...session, email: session.email ?? auth.client.user()?.email };
}

export function SessionProvider({ children }: { children: ReactNode }) {
  const { auth, user } = useIdentity();
  const { settings } = useConfig();
  const ns = settings.identity.claimNamespace;
  const [session, setSession] = useState<Session | undefined>(() => cachedSession(auth, ns));

  useEffect(() => {
    const onStorage = (event: Event) => {
      const { value } = (event as CustomEvent<StorageEventDetail>).detail;
      const tokens = decodeEntry(value);
      if (tokens.kind !== 'access') return;
      const next = { ...sessionFrom(tokens, ns), email: auth.client.user()?.email };
      setSession((previous) => {
        if (previous?.sub && previous.sub !== next.sub) {
          logger.warn(`Unexpected event... had previous session for user ${previous.sub} and now got new session for user ${next.sub}`);
        }
        return next;
      });
    };
    window.addEventListener(STORAGE_EVENT, onStorage);
    return () => window.removeEventListener(STORAGE_EVENT, onStorage);
  }, [auth, ns]);

  // A new signed-in user: keep the session of the same user, take the cache's tokens when there
  // is no session yet, else drop it.
  const userId = user?.userId;
  const [seenUser, setSeenUser] = useState(userId);
  if (seenUser !== userId) {
    setSeenUser(userId);
    setSession((current) => {
      if (!userId) return undefined;
      if (current && current.userId === userId) return current;
      if (!current) {
        const cached = cachedSession(auth, ns);
        return cached && cached.userId === userId ? cached : undefined;
      }
      return undefined;
    });
  }

  useEffect(() => {
    logger.setUsername(session?.username);
  }, [session?.username]);

  return <SessionContext.Provider value={user && session ? session : EMPTY_SESSION}>{children}</SessionContext.Provider>;
}

/** The session as the request helpers read it. */
export function useApiSession(): ApiSession {
  const session = useSession();
  const { auth } = useIdentity();
  return useMemo(
    () => ({ authToken: session.token, exp: session.exp, userId: session.userId, username: session.username, getValidToken: auth.refresher.getValidToken }),
    [session, auth],
  );
}
