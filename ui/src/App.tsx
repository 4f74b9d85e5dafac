// The provider stack around every page, outermost first, and the router.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { createBrowserRouter, createMemoryRouter, RouterProvider, type RouteObject } from 'react-router';
import { CacheProvider } from '@emotion/react';
import createCache from '@emotion/cache';
import { ThemeProvider } from '@mui/material/styles';
import type { WebSettings } from './config/webSettings';
import { ConfigProvider } from './config/ConfigProvider';
import { ApiProvider, useApiContext } from './api/ApiProvider';
import { userAgent } from './api/proxiedFetch';
import { IdentityProvider, SessionProvider, useApiSession, useSession } from './auth/AuthProvider';
import type { Auth } from './auth/runtime';
import { createFlagClient, FeatureFlagsProvider, FeatureFlagUserContext, type FlagClient } from './telemetry/flags';
import * as os from './plugins/os';
import { theme } from './theme/theme';
import { ToastProvider } from './toasts/Toasts';
import { AfterLoggerStart, AppFrame } from './frame/AppFrame';
import { ProxyDialogProvider } from './frame/ProxyDialog';
import { SecretsLockProvider } from './frame/SecretsLock';
import { DeeplinkProvider } from './frame/DeeplinkProvider';
import { Layout } from './frame/Layout';
import { ProblemReportsSlot } from './frame/slots';
import { TaskRunProvider } from './tasks/TaskRunProvider';
import { ScheduleReconcilerProvider } from './schedules/ScheduleReconcilerProvider';
import { useReportUpload } from './tasks/reportUpload';
import { AppUpdater } from './appUpdate/AppUpdater';
import { pageRoutes } from './pages/routes';
import { OrchestratorConnectionProvider } from './orchestrator/OrchestratorConnectionProvider';
import { EhrTokenProvider } from './ehr/EhrTokenProvider';
import { CatalogueLocalPodProvider } from './datasets/CatalogueLocalPodProvider';

// Styles are injected first in <head>, so that the theme's overrides win.
const styleCache = createCache({ key: 'css', prepend: true });

function FlagUser({ settings, children }: { settings: WebSettings; children: ReactNode }) {
  const session = useSession();
  const { installationUuid } = useApiContext();
  const [device, setDevice] = useState<{ platform?: string; architecture?: string }>({});
  useEffect(() => {
    void Promise.allSettled([os.platform(), os.arch()]).then(([platform, arch]) =>
      setDevice({ platform: platform.status === 'fulfilled' ? platform.value : undefined, architecture: arch.status === 'fulfilled' ? arch.value : undefined }),
    );
  }, []);
  const user = { username: session.username, email: session.email, sub: session.sub, userAgent: userAgent(), installationUuid, appVersion: settings.appVersion, ...device };
  return <FeatureFlagUserContext user={user}>{children}</FeatureFlagUserContext>;
}

function Api({ settings, children }: { settings: WebSettings; children: ReactNode }) {
  const session = useApiSession();
  return (
    <ApiProvider session={session}>
      <FlagUser settings={settings}>{children}</FlagUser>
    </ApiProvider>
  );
}

// The task-run state, with the patient tracker's upload through the session's hub.
function TaskRuns({ children }: { children: ReactNode }) {
  return <TaskRunProvider uploadReport={useReportUpload()}>{children}</TaskRunProvider>;
}

export function Providers({ settings, auth, flags, children }: { settings: WebSettings; auth: Auth; flags: FlagClient; children: ReactNode }) {
  return (
    <FeatureFlagsProvider client={flags}>
      <AppFrame auth={auth} settings={settings}>
        <ConfigProvider settings={settings}>
          <IdentityProvider auth={auth}>
            <AfterLoggerStart>
              <CacheProvider value={styleCache}>
                <ThemeProvider theme={theme}>
                  <ToastProvider>
                    <ProxyDialogProvider>
                      <SessionProvider>
                        <Api settings={settings}>
                          <ProblemReportsSlot>
                            <OrchestratorConnectionProvider>
                              <TaskRuns>
                                <AppUpdater>
                                  <SecretsLockProvider>
                                    <CatalogueLocalPodProvider>
                                      <EhrTokenProvider>
                                        <ScheduleReconcilerProvider>
                                          <DeeplinkProvider>{children}</DeeplinkProvider>
                                        </ScheduleReconcilerProvider>
                                      </EhrTokenProvider>
                                    </CatalogueLocalPodProvider>
                                  </SecretsLockProvider>
                                </AppUpdater>
                              </TaskRuns>
                            </OrchestratorConnectionProvider>
                          </ProblemReportsSlot>
                        </Api>
                      </SessionProvider>
                    </ProxyDialogProvider>
                  </ToastProvider>
                </ThemeProvider>
              </CacheProvider>
            </AfterLoggerStart>
          </IdentityProvider>
        </ConfigProvider>
      </AppFrame>
    </FeatureFlagsProvider>
  );
}

export function appRoutes(settings: WebSettings, auth: Auth, flags: FlagClient): RouteObject[] {
  return [
    {
      path: '/',
      HydrateFallback: () => null,
      element: (
        <Providers settings={settings} auth={auth} flags={flags}>
          <Layout />
        </Providers>
      ),
      children: pageRoutes,
    },
  ];
}

export function App({ settings, auth, flags, initialPath }: { settings: WebSettings; auth: Auth; flags?: FlagClient; initialPath?: string }) {
  const router = useMemo(() => {
    const routes = appRoutes(settings, auth, flags ?? createFlagClient(settings.featureFlagsUrl));
    return initialPath ? createMemoryRouter(routes, { initialEntries: [initialPath] }) : createBrowserRouter(routes);
  }, [settings, auth, flags, initialPath]);
  return <RouterProvider router={router} />;
}
