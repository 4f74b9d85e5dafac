// The layout around every page, chosen in this order: offline → bare route → unverified e-mail →
// signed in (sidebar, banner, page) → sign-in. It also owns the keyboard shortcuts, the
// `logout` and `proxyConfig` events, and sign-out.
import { useCallback, useEffect, useRef, type ReactNode } from 'react';
import { Box, CssBaseline } from '@mui/material';
import { Outlet, useLocation, useNavigate } from 'react-router';
import { listen } from '../plugins/event';
import { logger } from '../telemetry/logger';
import { useClearApiCache } from '../api/hooks';
import { useIdentity } from '../auth/AuthProvider';
import { SignInScreen, VerifyEmailScreen } from '../auth/SignIn';
import { useFirstCalls } from '../auth/firstCalls';
import { useLoginDeeplink } from '../auth/loginDeeplink';
import { LOGOUT_EVENT } from '../auth/runtime';
import { useConnectivity } from './connectivity';
import { OfflinePage } from './OfflinePage';
import { ProxyDialog, useProxyDialog } from './ProxyDialog';
import { Sidebar } from './Sidebar';
import { CredentialsBanner } from './CredentialsBanner';
import { useLocalPodCredentials } from './slots';

export const BARE_ROUTES = ['/'];
export const PROXY_CONFIG_EVENT = 'proxyConfig';

/** Receives a program event while mounted. */
export function useNativeEvent(name: string, handler: (payload: unknown) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let stop: (() => void) | undefined;
    let live = true;
    listen(name, (payload) => latest.current(payload)).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      (failure: unknown) => logger.error(`Could not listen to ${name}`, undefined, failure),
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [name]);
}

const ROUTE_KEYS: Record<string, string> = { P: '/projects', T: '/tasks', M: '/models', D: '/datasets', S: '/settings' };

export function useShortcuts(): void {
  const navigate = useNavigate();
  const { setDisplayProxyConfig } = useProxyDialog();
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.altKey) return;
      const key = event.key.toUpperCase();
      // Alt+letter may produce another character on some layouts: fall back to the key code.
      const letter = key.length === 1 && /[A-Z]/.test(key) ? key : event.code.replace(/^Key/, '');
      if (event.shiftKey && letter === 'P') {
        event.preventDefault();
        setDisplayProxyConfig(true);
      } else if (!event.shiftKey && ROUTE_KEYS[letter]) {
        event.preventDefault();
        void navigate(ROUTE_KEYS[letter]);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [navigate, setDisplayProxyConfig]);
}

/** Sign-out, in order: stop the local pod, drop every cached answer, clear the session, go to `/`. */
export function useSignOut(): () => Promise<void> {
  const pod = useLocalPodCredentials();
  const clearCache = useClearApiCache();
  const identity = useIdentity();
  const navigate = useNavigate();
  return useCallback(async () => {
    try {
      await pod.stopPod();
    } catch (failure) {
      logger.warn('Could not stop the local pod at sign-out', undefined, failure);
    }
    await clearCache();
    identity.logout();
    await identity.auth.cache.saved();
    void navigate('/');
  }, [pod, clearCache, identity, navigate]);
}

function SignedIn({ children }: { children: ReactNode }) {
  useFirstCalls();
  return (
    <Box sx={{ display: 'flex', height: '100vh', overflow: 'hidden' }}>
      <Sidebar />
      <ProxyDialog />
      <Box sx={{ flex: 1, display: 'flex', flexDirection: 'column', minWidth: 0 }}>
        <CredentialsBanner />
        <Box component="main" sx={{ flex: 1, overflowY: 'auto', p: 3 }}>
          {children}
        </Box>
      </Box>
    </Box>
  );
}

export function Layout() {
  const { pathname } = useLocation();
  const connectivity = useConnectivity();
  const identity = useIdentity();
  const { setDisplayProxyConfig } = useProxyDialog();
  const signOut = useSignOut();
  useShortcuts();
  useLoginDeeplink();
  useNativeEvent(LOGOUT_EVENT, () => void signOut());
  useNativeEvent(PROXY_CONFIG_EVENT, () => setDisplayProxyConfig(true));

  let body: ReactNode;
  if (connectivity.isInternetDisconnected) {
    body = (
      <>
        <OfflinePage />
        <ProxyDialog />
      </>
    );
  } else if (BARE_ROUTES.includes(pathname)) {
    body = (
      <>
        <Outlet />
        <ProxyDialog />
      </>
    );
  } else if (identity.isAuthenticated && identity.user?.email_verified !== true) {
    body = <VerifyEmailScreen />;
  } else if (identity.isAuthenticated) {
    body = (
      <SignedIn>
        <Outlet />
      </SignedIn>
    );
  } else {
    body = (
      <>
        <SignInScreen />
        <ProxyDialog />
        <Outlet />
      </>
    );
  }
  return (
    <>
      <CssBaseline />
      {body}
    </>
  );
}
