import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installPluginDoubles, type FakeHttpAnswer, type FakeHttpRequest, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { resetProxyCache } from '../api/proxiedFetch';
import { TestProviders } from '../testing/render';
import { useLogReport, type ErrorLogToastOptions, type LogReport } from './useLogReport';
import { AUTO_NOTICE_KEY, MANUAL_NOTICE_KEY, PROMPT_SHOWN_KEY, readSessionFlag } from './notices';
import { LogCollectionPreference } from './preferences';

let plugins: PluginDoubles;
let preferences: FakeHttpAnswer;
let logsAnswer: FakeHttpAnswer;
const uploads: unknown[] = [];
const target = { uploadUrl: 'https://storage.test/bucket', uploadFields: { key: 'logs/inst-1.log' } };

beforeEach(() => {
  plugins = installPluginDoubles();
  resetProxyCache();
  uploads.length = 0;
  preferences = { status: 404, body: '' };
  logsAnswer = { status: 200, body: JSON.stringify(target) };
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  plugins.bridge.handle('prepare_log_file_upload', () => 512);
  plugins.bridge.handle('upload_log_file', (args) => void uploads.push(args));
  plugins.http.answer((r) => {
    const path = new URL(r.url).pathname;
    if (path === '/api/preferences' && r.method === 'GET') return preferences;
    if (path === '/api/preferences' && r.method === 'PUT') return { status: 200, body: new TextDecoder().decode(r.body!) };
    if (path === '/api/logs') return logsAnswer;
    return { status: 404, body: '' };
  });
});
afterEach(() => plugins.restore());

const requestsTo = (path: string, method = 'GET'): FakeHttpRequest[] => plugins.http.requests.filter((r) => new URL(r.url).pathname === path && r.method === method);
const bodyOf = (r: FakeHttpRequest) => JSON.parse(new TextDecoder().decode(r.body!)) as unknown;

const probe: { report?: LogReport } = {};
function Probe() {
  const current = useLogReport();
  useEffect(() => {
    probe.report = current;
  });
  return <span data-testid="busy">{String(current.isLoading)}</span>;
}
const report = { showErrorLogToast: (o: ErrorLogToastOptions) => probe.report!.showErrorLogToast(o) };

async function mount(extra?: React.ReactNode) {
  render(
    <TestProviders>
      <Probe />
      {extra}
    </TestProviders>,
  );
  // The preference is read first: automatic sending depends on it.
  await waitFor(() => expect(requestsTo('/api/preferences')).toHaveLength(1));
  await act(() => new Promise((r) => setTimeout(r, 10)));
}

const toasts = () => screen.queryAllByTestId('toast');
const closeToast = (toast: HTMLElement) => userEvent.click(within(toast).getByRole('button', { name: 'Close' }));

describe('the error toast with its report', () => {
  it('offers the report, sends it with the error text and the installation id, and then goes', async () => {
    await mount();
    act(() => void report.showErrorLogToast({ errorMessage: 'Subprocess failed to start.', installationUuid: 'inst-1', title: 'System error occurred' }));
    const toast = screen.getByTestId('toast');
    expect(within(toast).getByText('System error occurred')).toBeTruthy();
    expect(within(toast).getByText('Subprocess failed to start.')).toBeTruthy();
    expect(within(toast).getByTestId('log-report-notice').textContent).toBe('You can send logs now or turn on automatic log uploads in Settings');
    expect(within(toast).getByRole('link', { name: 'Settings' }).getAttribute('href')).toBe('/settings?view=diagnostics');
    expect(within(toast).queryByRole('button', { name: 'Quit and relaunch' })).toBeNull();

    await userEvent.click(within(toast).getByRole('button', { name: 'Send log report' }));
    await screen.findByText('Log report sent successfully');
    expect(bodyOf(requestsTo('/api/logs', 'POST')[0]!)).toEqual({ logSize: 512, installationUuid: 'inst-1', errorMessage: 'Subprocess failed to start.' });
    expect(uploads).toEqual([target]);
    expect(screen.queryByText('Subprocess failed to start.')).toBeNull();
  });

  it('shows "Sending report" while a report is under way and sends one at a time', async () => {
    let release!: () => void;
    plugins.bridge.handle('prepare_log_file_upload', () => new Promise((r) => (release = () => r(512))));
    await mount();
    act(() => void report.showErrorLogToast({ errorMessage: 'e', installationUuid: 'inst-1' }));
    await userEvent.click(screen.getByRole('button', { name: 'Send log report' }));
    const busy = screen.getByRole('button', { name: 'Sending report' }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(screen.getByTestId('busy').textContent).toBe('true');
    await act(async () => release());
    await screen.findByText('Log report sent successfully');
    expect(requestsTo('/api/logs', 'POST')).toHaveLength(1);
    expect(screen.getByTestId('busy').textContent).toBe('false');
  });

  it('a failed report names the support address, logs the failure and keeps the toast for another try', async () => {
    logsAnswer = { status: 200, body: JSON.stringify({ success: false, errorMessage: 'Quota exceeded' }) };
    await mount();
    act(() => void report.showErrorLogToast({ errorMessage: 'e', installationUuid: 'inst-1', toastDuration: 0 }));
    await userEvent.click(screen.getByRole('button', { name: 'Send log report' }));
    await screen.findByText('There was an issue sending the log report. If this issue persists, please contact support@corvanta.test.');
    expect(plugins.logs.map((l) => l.message)).toContain('Failed to send logs to S3: Failed to fetch uploadData from the hub: Quota exceeded');
    expect(uploads).toEqual([]);
    expect(screen.getByRole('button', { name: 'Send log report' })).toBeTruthy();
  });

  it('"Quit and relaunch" restarts the application', async () => {
    await mount();
    act(() => void report.showErrorLogToast({ errorMessage: 'e', showRestartButton: true }));
    await userEvent.click(screen.getByRole('button', { name: 'Quit and relaunch' }));
    await waitFor(() => expect(plugins.restarts).toBe(1));
  });
});

describe('automatic sending', () => {
  it.each([
    // preference answer, caller allows, automatic
    [{ status: 200, body: '{"autoLogCollectionEnabled":true}' }, true, true],
    [{ status: 200, body: '{"autoLogCollectionEnabled":true}' }, false, false],
    [{ status: 200, body: '{"autoLogCollectionEnabled":false}' }, true, false],
    [{ status: 200, body: '{"autoLogCollectionEnabled":"true"}' }, true, false],
    [{ status: 200, body: '{}' }, true, false],
    [{ status: 404, body: '' }, true, false],
  ])('preference %j, caller allows %s: automatic %s', async (answer, allowed, automatic) => {
    preferences = answer;
    await mount();
    act(() => void report.showErrorLogToast({ errorMessage: 'e', installationUuid: 'inst-1', sendLogsAutomatically: allowed }));
    const toast = screen.getByTestId('toast');
    expect(within(toast).queryByRole('button', { name: 'Send log report' }) === null).toBe(automatic);
    if (automatic) {
      await waitFor(() => expect(uploads).toHaveLength(1));
      expect(within(toast).getByTestId('log-report-notice').textContent).toBe('Log report sent automatically. View settings');
    } else {
      await act(() => new Promise((r) => setTimeout(r, 10)));
      expect(uploads).toEqual([]);
    }
  });

  it('the notice of each kind shows once a session, marked when its toast goes', async () => {
    preferences = { status: 200, body: '{"autoLogCollectionEnabled":true}' };
    await mount();
    act(() => void report.showErrorLogToast({ errorMessage: 'first', installationUuid: 'inst-1', sendLogsAutomatically: true }));
    expect(screen.getByTestId('log-report-notice')).toBeTruthy();
    // Not yet marked: the toast is still there.
    expect(readSessionFlag(AUTO_NOTICE_KEY)).toBe(false);
    await closeToast(toasts()[0]!);
    expect(readSessionFlag(AUTO_NOTICE_KEY)).toBe(true);
    expect(readSessionFlag(MANUAL_NOTICE_KEY)).toBe(false);

    act(() => void report.showErrorLogToast({ errorMessage: 'second', installationUuid: 'inst-1', sendLogsAutomatically: true }));
    expect(within(toasts()[0]!).queryByTestId('log-report-notice')).toBeNull();
    // The manual kind has its own mark.
    act(() => void report.showErrorLogToast({ errorMessage: 'third', installationUuid: 'inst-1' }));
    expect(within(screen.getByText('third').closest('[data-testid="toast"]') as HTMLElement).getByTestId('log-report-notice')).toBeTruthy();
    await waitFor(() => expect(uploads).toHaveLength(2));
  });

  it('a toast that times out also marks its notice', async () => {
    await mount();
    act(() => void report.showErrorLogToast({ errorMessage: 'short', toastDuration: 30 }));
    await waitFor(() => expect(toasts()).toHaveLength(0));
    expect(readSessionFlag(MANUAL_NOTICE_KEY)).toBe(true);
  });
});

describe('the log-collection preference', () => {
  it('with no preference yet (404) reads once, shows the prompt in the toast, and a dismissed prompt stays away this session', async () => {
    await mount();
    act(() => void report.showErrorLogToast({ errorMessage: 'e', toastDuration: 0 }));
    const prompt = await screen.findByTestId('log-collection-prompt');
    expect(within(prompt).getByText('Automatically send us diagnostic logs when errors occur')).toBeTruthy();
    expect(within(prompt).getByLabelText(/You can change this anytime in Settings\.$/)).toBeTruthy();
    await closeToast(toasts()[0]!);
    expect(readSessionFlag(PROMPT_SHOWN_KEY)).toBe(true);
    act(() => void report.showErrorLogToast({ errorMessage: 'again', toastDuration: 0 }));
    expect(screen.queryByTestId('log-collection-prompt')).toBeNull();
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(requestsTo('/api/preferences')).toHaveLength(1);
  });

  it('turning it on in the prompt stores the answer without reading again, clears the notices and hides the prompt', async () => {
    sessionStorage.setItem(MANUAL_NOTICE_KEY, 'true');
    sessionStorage.setItem(AUTO_NOTICE_KEY, 'true');
    await mount(<LogCollectionPreference />);
    act(() => void report.showErrorLogToast({ errorMessage: 'e', toastDuration: 0 }));
    const prompt = await screen.findByTestId('log-collection-prompt');
    await userEvent.click(within(prompt).getByRole('switch', { name: 'Automatically send us diagnostic logs when errors occur' }));
    await screen.findByText("We'll now send logs automatically when errors happen.");
    expect(bodyOf(requestsTo('/api/preferences', 'PUT')[0]!)).toEqual({ autoLogCollectionEnabled: true });
    expect(sessionStorage.getItem(MANUAL_NOTICE_KEY)).toBeNull();
    expect(sessionStorage.getItem(AUTO_NOTICE_KEY)).toBeNull();
    await waitFor(() => expect(screen.queryByTestId('log-collection-prompt')).toBeNull());
    // The full control elsewhere on the page follows the same cached answer.
    const full = screen.getAllByRole('switch', { name: 'Automatically send us diagnostic logs when errors occur' });
    expect(full.map((s) => (s as HTMLInputElement).checked)).toEqual([true]);
    expect(requestsTo('/api/preferences')).toHaveLength(1);
    // A choice made is never asked again, even with the prompt's mark unset.
    expect(readSessionFlag(PROMPT_SHOWN_KEY)).toBe(false);
    // And the next error toast sends on its own.
    act(() => void report.showErrorLogToast({ errorMessage: 'next', installationUuid: 'inst-1', sendLogsAutomatically: true }));
    await waitFor(() => expect(uploads).toHaveLength(1));
  });

  it('turning it off says so; a failed update says that instead and keeps the value', async () => {
    preferences = { status: 200, body: '{"autoLogCollectionEnabled":true}' };
    render(
      <TestProviders>
        <LogCollectionPreference />
      </TestProviders>,
    );
    const toggle = (await screen.findByRole('switch')) as HTMLInputElement;
    expect(toggle.checked).toBe(true);
    await userEvent.click(toggle);
    await screen.findByText("We'll stop sending logs automatically when errors happen.");
    await waitFor(() => expect((screen.getByRole('switch') as HTMLInputElement).checked).toBe(false));

    plugins.http.answer(() => ({ status: 500, body: '' }));
    await userEvent.click(screen.getByRole('switch'));
    await screen.findByText('There was an error while updating your preferences');
    expect((screen.getByRole('switch') as HTMLInputElement).checked).toBe(false);
    expect(plugins.logs.map((l) => l.message).some((m) => m.startsWith('PUT request for URL: https://hub.test/api/preferences failed with error: HTTP 500'))).toBe(true);
  });

  it('a failed read shows its message under the full control and is not retried', async () => {
    preferences = { status: 500, body: JSON.stringify({ success: false, errorMessage: 'Preferences are unavailable' }) };
    render(
      <TestProviders>
        <LogCollectionPreference />
      </TestProviders>,
    );
    expect((await screen.findByRole('alert')).textContent).toBe('Preferences are unavailable');
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(requestsTo('/api/preferences')).toHaveLength(1);
  });
});
