import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect, type ReactNode } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { ThemeProvider } from '@mui/material/styles';
import { ConfigProvider } from '../config/ConfigProvider';
import { ApiProvider, useApiContext } from '../api/ApiProvider';
import { resetProxyCache } from '../api/proxiedFetch';
import { IdentityProvider, SessionProvider, useApiSession } from '../auth/AuthProvider';
import { createAuth, type Auth } from '../auth/runtime';
import { memoryVault } from '../auth/vault';
import { ProxyDialog, ProxyDialogProvider } from '../frame/ProxyDialog';
import {
  initialConnectionState,
  LaunchProgressContext,
  OrchestratorConnectionContext,
  type OrchestratorDownloadProgress,
} from '../orchestrator/connectionContext';
import { installPluginDoubles, type FakeHttpAnswer, type FakeHttpRequest, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { signedInEntries } from '../testing/app';
import { TEST_SETTINGS } from '../testing/fixtures';
import { theme } from '../theme/theme';
import { ToastProvider } from '../toasts/Toasts';
import { StartPage } from './StartPage';
import { INTERNET_ERROR, SERVER_TROUBLE } from './startScreen';

let plugins: PluginDoubles;
let auth: Auth;
let answers: Record<string, FakeHttpAnswer>;
const uploads: unknown[] = [];

const HUB_HEALTH = 'https://hub.test/api/health';
const AM_HEALTH = 'https://am.test/api/health';
const RELEASES = TEST_SETTINGS.releaseListUrl;

beforeEach(() => {
  plugins = installPluginDoubles();
  resetProxyCache();
  uploads.length = 0;
  answers = { [HUB_HEALTH]: { status: 200, body: '{}' }, [AM_HEALTH]: { status: 200, body: '{}' }, [RELEASES]: { status: 200, body: '{}' } };
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  plugins.bridge.handle('set_auto_launch_if_first_launch', () => true);
  plugins.bridge.handle('prepare_log_file_upload', () => 100);
  plugins.bridge.handle('upload_log_file', (a) => void uploads.push(a));
  plugins.http.answer((r: FakeHttpRequest) => {
    const url = r.url.split('?')[0]!;
    if (answers[url]) return answers[url];
    if (url === 'https://hub.test/api/preferences') return { status: 404, body: '' };
    if (url === 'https://hub.test/api/logs') return { status: 200, body: JSON.stringify({ uploadUrl: 'https://storage.test/b', uploadFields: { key: 'k' } }) };
    return { status: 404, body: '' };
  });
});
afterEach(() => plugins.restore());

function Where() {
  return <span data-testid="path">{useLocation().pathname}</span>;
}

function Api({ installationUuid, children }: { installationUuid?: string; children: ReactNode }) {
  const session = useApiSession();
  return (
    <ApiProvider session={session}>
      <InstallationId id={installationUuid} />
      {children}
    </ApiProvider>
  );
}

// The API context's installation id, as the orchestrator connection fills it in.
function InstallationId({ id }: { id?: string }) {
  const { setInstallationUuid } = useApiContext();
  useEffect(() => setInstallationUuid(id), [id, setInstallationUuid]);
  return null;
}

interface PageState {
  connected?: boolean;
  progress?: OrchestratorDownloadProgress;
  installationUuid?: string;
}

function tree({ connected = false, progress, installationUuid = 'inst-1' }: PageState) {
  return (
    <MemoryRouter initialEntries={['/']}>
      <ConfigProvider settings={TEST_SETTINGS}>
        <IdentityProvider auth={auth}>
          <ThemeProvider theme={theme}>
            <ToastProvider>
              <ProxyDialogProvider>
                <SessionProvider>
                  <Api installationUuid={installationUuid || undefined}>
                    <OrchestratorConnectionContext.Provider value={{ ...initialConnectionState, orchestratorConnected: connected }}>
                      <LaunchProgressContext.Provider value={progress}>
                        <Routes>
                          <Route path="/" element={<StartPage />} />
                          <Route path="/projects" element={<h1>Projects</h1>} />
                        </Routes>
                        <ProxyDialog />
                        <Where />
                      </LaunchProgressContext.Provider>
                    </OrchestratorConnectionContext.Provider>
                  </Api>
                </SessionProvider>
              </ProxyDialogProvider>
            </ToastProvider>
          </ThemeProvider>
        </IdentityProvider>
      </ConfigProvider>
    </MemoryRouter>
  );
}

async function renderPage(state: PageState = {}, { signedIn = true } = {}) {
  auth = await createAuth(TEST_SETTINGS, { vault: memoryVault(signedIn ? signedInEntries() : {}), open: async () => undefined });
  const view = render(tree(state));
  return { rerender: (next: PageState) => view.rerender(tree(next)) };
}

const path = () => screen.getByTestId('path').textContent;
const logLines = () => plugins.logs.map((l) => l.message);
const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));

describe('the hand-over', () => {
  it('waits for the orchestrator, then turns on launch at login and goes to /projects', async () => {
    let answerAutoLaunch!: (v: boolean) => void;
    plugins.bridge.handle('set_auto_launch_if_first_launch', () => new Promise((r) => (answerAutoLaunch = r)));
    const page = await renderPage();
    await waitFor(() => expect(plugins.http.requests.map((r) => r.url)).toEqual(expect.arrayContaining([HUB_HEALTH, AM_HEALTH, RELEASES])));
    await settle();
    expect(screen.getByRole('progressbar', { name: 'Connecting to Corvanta' })).toBeTruthy();
    expect(path()).toBe('/');
    expect(logLines()).not.toContain('Pushing away from splash');

    page.rerender({ connected: true });
    await waitFor(() => expect(logLines()).toContain('Pushing away from splash'));
    // The move waits for the command's answer.
    await settle();
    expect(path()).toBe('/');
    await act(async () => answerAutoLaunch(true));
    await waitFor(() => expect(path()).toBe('/projects'));
    expect(plugins.bridge.calls.filter((c) => c.command === 'set_auto_launch_if_first_launch')).toHaveLength(1);
  });

  it('goes on when launch at login cannot be set, and logs why', async () => {
    plugins.bridge.handle('set_auto_launch_if_first_launch', () => Promise.reject('no autostart folder'));
    await renderPage({ connected: true });
    await waitFor(() => expect(path()).toBe('/projects'));
    expect(logLines()).toContain('Could not turn on launch at login on the first launch: no autostart folder');
  });

  it('does not hand over while a check is loading or failed, though the orchestrator is connected', async () => {
    answers[AM_HEALTH] = { hang: true };
    const page = await renderPage({ connected: true });
    await settle();
    expect(path()).toBe('/');
    answers[AM_HEALTH] = { status: 503, body: '' };
    page.rerender({ connected: true });
    await settle();
    expect(path()).toBe('/');
  });
});

describe('the progress bar', () => {
  it('shows the launch progress and a launch error below it', async () => {
    const page = await renderPage({ progress: { progressPercentage: 50 } });
    expect(screen.getByRole('progressbar', { name: 'Downloading Orchestrator (47%)' }).getAttribute('aria-valuenow')).toBe('47.5');
    page.rerender({ progress: { progressPercentage: 30, error: 'Checksum mismatch' } });
    expect(screen.getByRole('progressbar', { name: 'Connecting to Corvanta' }).getAttribute('aria-valuenow')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('Checksum mismatch');
  });
});

describe('connection errors', () => {
  it('hub 503: the error screen, the proxy dialog, and a log report with the error text', async () => {
    answers[HUB_HEALTH] = { status: 503, body: '' };
    await renderPage({ connected: true });
    await screen.findByRole('heading', { name: 'Connection error' });
    expect(screen.getByText(SERVER_TROUBLE)).toBeTruthy();
    const logged = plugins.logs.find((l) => l.message.startsWith(SERVER_TROUBLE));
    expect(JSON.parse(logged!.message.slice(SERVER_TROUBLE.length + 2))).toEqual({
      compute_instance_id: 'inst-1',
      corvantaConnectionError: 'HTTP 503',
      isLoggedIn: true,
      username: 'ada',
    });
    expect(path()).toBe('/');

    await userEvent.click(screen.getByRole('button', { name: 'Configure proxy' }));
    await screen.findByRole('dialog', { name: /Configure Proxy/ });
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));

    await userEvent.click(screen.getByRole('button', { name: 'Send log report' }));
    await screen.findByText('Log report sent successfully');
    const post = plugins.http.requests.find((r) => r.url === 'https://hub.test/api/logs')!;
    expect(JSON.parse(new TextDecoder().decode(post.body!))).toEqual({ logSize: 100, installationUuid: 'inst-1', errorMessage: SERVER_TROUBLE });
    expect(uploads).toEqual([{ uploadUrl: 'https://storage.test/b', uploadFields: { key: 'k' } }]);
  });

  it('a report before anything asked for the installation id takes the one the orchestrator gave', async () => {
    answers[HUB_HEALTH] = { status: 500, body: '' };
    localStorage.setItem('installationUuid', JSON.stringify('inst-stored'));
    await renderPage({ connected: true, installationUuid: '' });
    await userEvent.click(await screen.findByRole('button', { name: 'Send log report' }));
    await screen.findByText('Log report sent successfully');
    const post = plugins.http.requests.find((r) => r.url === 'https://hub.test/api/logs')!;
    expect(JSON.parse(new TextDecoder().decode(post.body!))).toMatchObject({ installationUuid: 'inst-stored' });
  });

  it('offers no log report to a signed-out user', async () => {
    answers[HUB_HEALTH] = { status: 503, body: '' };
    await renderPage({ connected: true }, { signedIn: false });
    await screen.findByRole('heading', { name: 'Connection error' });
    expect(screen.getByRole('button', { name: 'Configure proxy' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Send log report' })).toBeNull();
  });

  it('offers no log report for an internet error; the help menu opens the hub and the documentation', async () => {
    answers[RELEASES] = { error: 'connection refused' };
    await renderPage({ connected: true });
    await screen.findByText(INTERNET_ERROR);
    expect(screen.queryByRole('button', { name: 'Send log report' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Help' }));
    await userEvent.click(within(screen.getByRole('menu')).getByText('Documentation'));
    await waitFor(() => expect(plugins.opened).toContain('https://docs.test'));
  });
});
