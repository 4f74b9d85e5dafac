// Providers for component tests: the configuration, theme, toasts, the API context with a given
// session and a request cache of its own per test, inside a memory router.
import type { ReactNode } from 'react';
import { MemoryRouter } from 'react-router';
import { ThemeProvider } from '@mui/material/styles';
import { SWRConfig } from 'swr';
import { ConfigProvider } from '../config/ConfigProvider';
import { ApiProvider } from '../api/ApiProvider';
import { ToastProvider } from '../toasts/Toasts';
import { theme } from '../theme/theme';
import { TEST_SETTINGS } from './fixtures';
import type { ApiSession } from '../auth/types';
import type { WebSettings } from '../config/webSettings';

export const signedInSession = (token = 'token-1', extra: Partial<ApiSession> = {}): ApiSession => ({
  authToken: token,
  exp: new Date(Date.now() + 3_600_000),
  userId: 'user-1',
  username: 'ada',
  getValidToken: async ({ token: current }) => current ?? undefined,
  ...extra,
});

export function TestProviders({
  children,
  session = signedInSession(),
  settings = TEST_SETTINGS,
  path = '/',
}: {
  children: ReactNode;
  session?: ApiSession;
  settings?: WebSettings;
  path?: string;
}) {
  return (
    <MemoryRouter initialEntries={[path]}>
      <ConfigProvider settings={settings}>
        <ThemeProvider theme={theme}>
          <ToastProvider>
            <ApiProvider session={session}>
              <SWRConfig value={{ provider: () => new Map(), dedupingInterval: 0 }}>{children}</SWRConfig>
            </ApiProvider>
          </ToastProvider>
        </ThemeProvider>
      </ConfigProvider>
    </MemoryRouter>
  );
}

/** Header value of a recorded plugin request, by case-insensitive name. */
export function headerOf(request: { headers: [string, string][] }, name: string): string | undefined {
  return request.headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];
}
