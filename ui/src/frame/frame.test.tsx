import { afterEach, describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import { activeItem, adminItems, MAIN_ITEMS } from './navigation';
import { ehrChip } from './Sidebar';
import { bannerState, lockedText, missingText } from './CredentialsBanner';
import { LOGOUT_EVENT } from '../auth/runtime';
import { PROXY_CONFIG_EVENT } from './Layout';
import { TEST_SETTINGS } from '../testing/fixtures';

let app: AppHarness | undefined;
afterEach(() => app?.plugins.restore());

const signedIn = async (path = '/projects', extra: Parameters<typeof renderApp>[0] = {}) => {
  app = await renderApp({ path, entries: signedInEntries(), ...extra });
  await screen.findByRole('navigation', { name: 'Main' });
  await settle();
  return app;
};

/** Lets effects and pending bridge calls run (listeners attach after the first paint). */
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 30)));

describe('layout', () => {
  it('signs in through the system browser and the login deep link, once', async () => {
    app = await renderApp({ path: '/projects' });
    await userEvent.click(await screen.findByRole('button', { name: 'Login via Corvanta' }));
    await waitFor(() => expect(app!.plugins.opened).toHaveLength(1));
    const authorize = new URL(app.plugins.opened[0]!);
    expect(authorize.searchParams.get('redirect_uri')).toBe('https://hub.test/deeplink?path=/logged-in');
    const state = authorize.searchParams.get('state')!;
    const link = `corvanta-app://logged-in/?state=${state}&code=secret-code&extra=1`;
    act(() => app!.plugins.openLinks(link));
    await screen.findByRole('navigation', { name: 'Main' });
    act(() => app!.plugins.openLinks(link));
    await waitFor(() => expect(app!.logLines()).toContain('Login deeplink already processed, skipping'));
    expect(app.idp.tokenRequests.filter((f) => f.get('grant_type') === 'authorization_code')).toHaveLength(1);
    expect(app.idp.tokenRequests[0]!.get('code')).toBe('secret-code');
    expect(app.logLines()).toContain('Redirecting to deeplink URL: corvanta-app://logged-in/');
    expect(app.logLines().join('\n')).not.toContain('secret-code');
    expect(screen.getByRole('link', { name: 'ada' }).getAttribute('href')).toBe('/settings');
    await app.auth.cache.saved();
    expect(Object.keys(app.vault.saved)).toHaveLength(2);
    expect(localStorage.length).toBe(0);
  });

  it('sign-out by the logout event clears the session, the kept tokens and goes to the start page', async () => {
    await signedIn();
    act(() => app!.plugins.bridge.emit(LOGOUT_EVENT));
    await screen.findByRole('button', { name: 'Login via Corvanta' });
    await app!.auth.cache.saved();
    expect(app!.vault.saved).toEqual({});
    expect(app!.auth.cache.allKeys()).toEqual([]);
    expect(localStorage.length).toBe(0);
  });

  it('after a sign-out moments after signing in, the start page reads its checks again', async () => {
    // A new user: the checks are first read signed out, and the same (signed-out) answers are
    // wanted again right after sign-out, while their last requests are still fresh. (The frame
    // reads them on every page; a new user opening at /projects gets the sign-in screen at once.)
    app = await renderApp({ path: '/projects' });
    await userEvent.click(await screen.findByRole('button', { name: 'Login via Corvanta' }, { timeout: 4000 }));
    await waitFor(() => expect(app!.plugins.opened).toHaveLength(1));
    const state = new URL(app.plugins.opened[0]!).searchParams.get('state')!;
    act(() => app!.plugins.openLinks(`corvanta-app://logged-in/?state=${state}&code=code-1`));
    await screen.findByRole('navigation', { name: 'Main' });
    await settle();
    const before = app.plugins.http.requests.length;
    act(() => app!.plugins.bridge.emit(LOGOUT_EVENT));
    expect(await screen.findByText('Connecting to Corvanta')).toBeTruthy();
    await waitFor(() =>
      expect(app!.plugins.http.requests.slice(before).map((r) => r.url)).toEqual(
        expect.arrayContaining(['https://hub.test/api/health', 'https://am.test/api/health', TEST_SETTINGS.releaseListUrl]),
      ),
    );
  });

  it('shows the verify-email screen for an unverified address', async () => {
    app = await renderApp({ path: '/projects', entries: signedInEntries({ email_verified: false, 'https://corvanta.test/logins-count': 3 }) });
    await screen.findByText(/You haven't yet verified the email address/);
    await waitFor(() => expect(app!.logLines()).toContain("User auth0|user-1 has logged in 3 times but hasn't verified their email"));
  });

  it('the bare start route shows the page alone', async () => {
    app = await renderApp({ path: '/', entries: signedInEntries() });
    expect(await screen.findByText('Connecting to Corvanta')).toBeTruthy();
    expect(screen.queryByRole('navigation', { name: 'Main' })).toBeNull();
    // The platform answers, but no orchestrator is connected: the start page stays.
    await waitFor(() => expect(app!.plugins.http.requests.map((r) => r.url)).toContain(TEST_SETTINGS.releaseListUrl));
    await settle();
    expect(screen.getByText('Connecting to Corvanta')).toBeTruthy();
    expect(screen.queryByRole('navigation', { name: 'Main' })).toBeNull();
    // This run's orchestrator answers: the start page moves on to /projects.
    app.plugins.bridge.handle('set_auto_launch_if_first_launch', () => true);
    act(() => app!.channel.deliver('orchestrator_metadata', { orchestrator_uuid: 'launch-1' }));
    await screen.findByRole('navigation', { name: 'Main' }, { timeout: 4000 });
    expect(screen.getByRole('heading', { name: 'Projects' })).toBeTruthy();
    expect(app.plugins.bridge.calls.filter((c) => c.command === 'set_auto_launch_if_first_launch')).toHaveLength(1);
  });
});

describe('offline page', () => {
  it('replaces every page while the release list fails, with its texts and footer', async () => {
    app = await renderApp({ path: '/projects', entries: signedInEntries(), releaseList: { status: 503, body: '' } });
    await screen.findByRole('heading', { name: 'No internet connection' });
    expect(screen.getByText('An internet connection is required to access models for tasks.')).toBeTruthy();
    expect(screen.getByText('Running tasks are paused and will resume once the connection is restored.')).toBeTruthy();
    expect(screen.getByText(/^Last connected: \d{1,2} \w{3} \d{4} at \d{2}:\d{2}$/)).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Configure proxy' }));
    await screen.findByRole('dialog', { name: /Configure Proxy/ });
  });
});

describe('keyboard shortcuts and the proxy dialog', () => {
  it('Alt+Shift+P opens the proxy dialog and does not navigate; Alt+T goes to the tasks', async () => {
    await signedIn();
    fireEvent.keyDown(window, { key: 'P', code: 'KeyP', altKey: true, shiftKey: true });
    await screen.findByRole('dialog', { name: /Configure Proxy/ });
    expect(screen.getByRole('link', { name: /Projects/, hidden: true }).getAttribute('aria-current')).toBe('page');
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.keyDown(window, { key: 't', code: 'KeyT', altKey: true });
    await waitFor(() => expect(screen.getByRole('link', { name: /Tasks/ }).getAttribute('aria-current')).toBe('page'));
  });

  it('fills the stored values, saves them and restarts the application', async () => {
    await signedIn();
    app!.plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: 'http://proxy:3128', proxyUsername: 'u', proxyPassword: 'p', noProxy: null }));
    const saved: unknown[] = [];
    app!.plugins.bridge.handle('set_proxy_config', (a) => void saved.push(a));
    act(() => app!.plugins.bridge.emit(PROXY_CONFIG_EVENT));
    const dialog = await screen.findByRole('dialog', { name: /Configure Proxy/ });
    await waitFor(() => expect((within(dialog).getByLabelText('Proxy URL') as HTMLInputElement).value).toBe('http://proxy:3128'));
    expect((within(dialog).getByLabelText('Proxy Password') as HTMLInputElement).type).toBe('password');
    await userEvent.clear(within(dialog).getByLabelText('Proxy Username'));
    await userEvent.click(within(dialog).getByRole('button', { name: 'Save and restart app' }));
    await waitFor(() => expect(app!.plugins.restarts).toBe(1));
    expect(saved).toEqual([{ proxyUrl: 'http://proxy:3128', proxyUsername: '', proxyPassword: 'p' }]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('keeps the dialog open with the rejection text, and removes settings with three empty values', async () => {
    await signedIn();
    app!.plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: 'http://proxy:3128', proxyUsername: null, proxyPassword: null, noProxy: null }));
    const saved: unknown[] = [];
    let reject = true;
    app!.plugins.bridge.handle('set_proxy_config', (a) => {
      saved.push(a);
      if (reject) throw 'Invalid proxy URL';
    });
    fireEvent.keyDown(window, { key: 'P', code: 'KeyP', altKey: true, shiftKey: true });
    const dialog = await screen.findByRole('dialog', { name: /Configure Proxy/ });
    await waitFor(() => expect((within(dialog).getByLabelText('Proxy URL') as HTMLInputElement).value).toBe('http://proxy:3128'));
    await userEvent.click(within(dialog).getByRole('button', { name: 'Save and restart app' }));
    await within(dialog).findByText('Invalid proxy URL');
    expect(app!.logLines()).toContain('Failed to set Proxy: Invalid proxy URL');
    expect(app!.plugins.restarts).toBe(0);
    reject = false;
    await userEvent.click(within(dialog).getByRole('button', { name: 'Remove settings' }));
    await waitFor(() => expect(app!.plugins.restarts).toBe(1));
    expect(app!.logLines()).toContain('Removing proxy config.');
    expect(saved.at(-1)).toEqual({ proxyUrl: '', proxyUsername: '', proxyPassword: '' });
  });
});

describe('deep links', () => {
  it('a project link with a query navigates to the project without the query; a longer path is ignored', async () => {
    await signedIn();
    await waitFor(() => expect(app!.plugins.bridge.calls.some((c) => c.command === 'plugin:deep-link|get_current')).toBe(true));
    await settle();
    act(() => app!.plugins.openLinks('corvanta-app://projects/42/extra'));
    act(() => app!.plugins.openLinks('corvanta-app://projects/42?tab=runs'));
    // The project page of 42 (the test hub knows no project: its not-found view).
    await screen.findByText('Page not found.');
    expect(app!.logLines()).toContain('Redirecting to deeplink URL: corvanta-app://projects/42');
    expect(app!.plugins.bridge.calls.filter((c) => c.command === 'show_window')).toHaveLength(2);
    expect(screen.getByRole('link', { name: /Projects/ }).getAttribute('aria-current')).toBe('page');
  });

  it('the link that opened the application is dispatched at start', async () => {
    app = await renderApp({ path: '/settings', entries: signedInEntries(), deepLinks: ['corvanta-app://projects/7'] });
    await screen.findByText('Page not found.');
    expect(app.logLines()).toContain('Redirecting to initial URL: corvanta-app://projects/7');
  });
});

describe('sidebar', () => {
  it('shows the models chip from the hub and the user, organisation and version', async () => {
    app = await renderApp({ path: '/models', entries: signedInEntries() });
    app.platform.answer = (r) => (r.url === 'https://hub.test/api/models/requests' ? { status: 200, body: '{"total":4}' } : undefined);
    await screen.findByRole('navigation', { name: 'Main' });
    await waitFor(() => expect(within(screen.getByRole('link', { name: /Models/ })).getByTestId('chip').textContent).toBe('4'));
    expect(screen.getByText('Clinic One')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'v15.44.25' }).getAttribute('href')).toBe('/settings?view=application');
  });

  it('the Logs item opens the log folder', async () => {
    await signedIn();
    await userEvent.click(screen.getByRole('button', { name: /Logs/ }));
    await waitFor(() => expect(app!.plugins.opened).toContain(app!.plugins.folders.$APPLOG));
  });

  it.each([
    ['/projects/archived', 'projects'],
    ['/projects/abc', 'projects'],
    ['/ada/datasets/scans', 'datasets'],
    ['/ada/datasets/scans/connected-dataset', 'datasets'],
    ['/tasks/t-1', 'tasks'],
    ['/models/model-details', 'models'],
    ['/settings', 'settings'],
    ['/ehr', undefined],
    ['/unknown/path', undefined],
  ])('active item of %s is %s', (path, id) => expect(activeItem([MAIN_ITEMS, adminItems('https://docs')], path)).toBe(id));

  it.each([
    [{ kind: 'no-ehr', connected: false, hasProblem: false }, undefined],
    [{ kind: 'smart-standalone', connected: true, hasProblem: false }, { content: '✓', color: 'defaultSelected' }],
    [{ kind: 'smart-standalone', connected: true, hasProblem: true }, { content: '!', color: 'warning' }],
    [{ kind: 'smart-pairing', connected: false, hasProblem: true }, { content: '!', color: 'error' }],
    [{ kind: 'smart-backend-service', connected: false, hasProblem: false }, { content: '!', color: 'warning' }],
  ] as const)('EHR chip of %j', (ehr, chip) => expect(ehrChip(ehr)).toEqual(chip));
});

describe('stored-credentials banner texts', () => {
  it.each([
    [2, true, '2 datasets and the EHR wait for stored credentials that are locked on this computer. Unlock them to continue.'],
    [0, true, 'The EHR waits for stored credentials that are locked on this computer. Unlock them to continue.'],
    [1, false, '1 dataset waits for stored credentials that are locked on this computer. Unlock them to continue.'],
    [0, false, 'The stored credentials on this computer are locked. Unlock them to continue.'],
  ])('%i datasets, EHR waiting %s', (count, ehr, text) => expect(lockedText(count, ehr)).toBe(text));

  it('counts waiting datasets only while locked, and lists them as missing otherwise', () => {
    const datasets = [{ name: 'a', displayName: 'Scans A' }, { name: 'b' }];
    expect(bannerState({ waitingDatasets: datasets, unsentDatasets: [], credentialsReadable: false, ehrWaitingForUnlock: false })).toMatchObject({ waitingCount: 2, showUnlock: true, missing: [] });
    expect(bannerState({ waitingDatasets: datasets, unsentDatasets: [], credentialsReadable: true, ehrWaitingForUnlock: false })).toMatchObject({ waitingCount: 0, showUnlock: false, hidden: false });
    expect(bannerState({ waitingDatasets: [], unsentDatasets: [], credentialsReadable: true, ehrWaitingForUnlock: false }).hidden).toBe(true);
    expect(missingText(datasets)).toBe('These datasets have no stored credentials on this computer: "Scans A", "b". Remove them and add them again.');
  });
});

describe('developer panel', () => {
  it('is shown on the projects page only with its flag', async () => {
    app = await renderApp({ path: '/projects', entries: signedInEntries(), flags: { enableDeveloperPanel: true } });
    await screen.findByRole('region', { name: 'Developer Panel' });
    await userEvent.click(screen.getByRole('button', { name: '[Collapse]' }));
    expect(localStorage.getItem('dev_panel_collapsed')).toBe('true');
    expect(screen.getByRole('button', { name: '[Expand]' })).toBeTruthy();
  });

  it('is absent without the flag', async () => {
    await signedIn();
    await screen.findByRole('heading', { name: 'Projects' });
    expect(screen.queryByRole('region', { name: 'Developer Panel' })).toBeNull();
  });
});

describe('development builds', () => {
  it('sign in through the loopback listener instead of the deep link', async () => {
    app = await renderApp({ path: '/projects', settings: { ...TEST_SETTINGS, developmentBuild: true } });
    app.plugins.bridge.handle('start_local_oauth_server', () => 29208);
    app.plugins.bridge.handle('stop_local_oauth_server', () => null);
    await userEvent.click(await screen.findByRole('button', { name: 'Login via Corvanta' }));
    await waitFor(() => expect(app!.plugins.opened).toHaveLength(1));
    const authorize = new URL(app.plugins.opened[0]!);
    expect(authorize.searchParams.get('redirect_uri')).toBe('http://localhost:29208');
    expect(app.logLines()).toContain('Running in MacOS development - not using deeplink for login');
    act(() => app!.plugins.bridge.emit('oauth_redirect_uri', `/?code=dev-code&state=${authorize.searchParams.get('state')}`));
    await screen.findByRole('navigation', { name: 'Main' });
    expect(app.idp.tokenRequests[0]!.get('redirect_uri')).toBe('http://localhost:29208');
    const commands = app.plugins.bridge.calls.map((c) => c.command);
    expect(commands.filter((c) => c === 'start_local_oauth_server')).toHaveLength(1);
    expect(commands).toContain('stop_local_oauth_server');
  });
});
