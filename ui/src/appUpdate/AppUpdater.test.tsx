// The updater in the whole stack: the modal over a signed-in page, the settings section's states
// and the update indicator, against the updater double.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import { TEST_SETTINGS } from '../testing/fixtures';

let app: AppHarness | undefined;
afterEach(() => {
  vi.useRealTimers();
  app?.plugins.restore();
  app = undefined;
  window.localStorage.clear();
});

async function openSettings(flags: Record<string, unknown>, offer: { version: string; body?: string } | null) {
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
  app = await renderApp({ path: '/settings?view=application', entries: signedInEntries(), flags });
  const section = within(await screen.findByRole('region', { name: 'App updates' }));
  // Opening the section checked already (nothing offered yet); then the update is published.
  await act(async () => vi.advanceTimersByTimeAsync(1000));
  await section.findByText(`You are running the latest version (${TEST_SETTINGS.appVersion})`);
  app.plugins.updater.offer = offer;
  await userEvent.click(section.getByRole('button', { name: 'Check for updates' }));
  // The check and the download each last a second.
  await act(async () => vi.advanceTimersByTimeAsync(2000));
  return section;
}

describe('the application updater in the stack', () => {
  it('offers a downloaded update in the modal and installs it with a relaunch', async () => {
    await openSettings({ disableAppUpdates: false }, { version: '15.45.0', body: 'Faster start' });
    const modal = await screen.findByRole('dialog');
    expect(within(modal).getByText('A new version of Corvanta is available to install')).toBeTruthy();
    expect(within(modal).getByText('Corvanta will relaunch to apply the updates')).toBeTruthy();
    expect(within(modal).getByText('Faster start')).toBeTruthy();
    await userEvent.click(within(modal).getByRole('button', { name: 'Update to Corvanta 15.45.0' }));
    await waitFor(() => expect(app!.plugins.restarts).toBe(1));
    expect(app!.plugins.updater.installed).toEqual(['15.45.0']);
  });

  it('"Remind me later" leaves the section to offer the update, and the indicator on', async () => {
    const section = await openSettings({ disableAppUpdates: false }, { version: '15.45.0' });
    const modal = await screen.findByRole('dialog');
    expect(within(modal).getByText('No release notes')).toBeTruthy();
    await userEvent.click(within(modal).getByRole('button', { name: 'Remind me later' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(section.getByRole('button', { name: 'Update to Corvanta 15.45.0' })).toBeTruthy();
    expect(section.getByText('A new Corvanta version is available. Corvanta will relaunch to install the update.')).toBeTruthy();
    expect(window.localStorage.getItem('hideAppUpdateModalUntil')).not.toBeNull();
    const settingsItem = screen.getByRole('link', { name: /Settings/ });
    expect(within(settingsItem).getByText('1')).toBeTruthy();
  });

  it('says when updating is blocked, and shows no modal', async () => {
    const section = await openSettings({ disableAppUpdates: true }, { version: '15.45.0' });
    expect(
      section.getByText(
        `A new version of the app is available but updating is blocked by your IT admin, please contact your IT team or ${TEST_SETTINGS.supportEmail} to update.`,
      ),
    ).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(app!.plugins.updater.downloaded).toEqual([]);
  });

  it('a download that fails its check offers nothing to install', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
    app = await renderApp({ path: '/settings?view=application', entries: signedInEntries(), flags: { disableAppUpdates: false } });
    const section = within(await screen.findByRole('region', { name: 'App updates' }));
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    app.plugins.updater.offer = { version: '15.45.0' };
    app.plugins.updater.errors.download = "the update's signature does not verify: signature does not match a trusted key";
    await userEvent.click(await section.findByRole('button', { name: 'Check for updates' }));
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(
      await section.findByText('Error downloading an update. Re-checking for updates or restarting the application may resolve the issue.'),
    ).toBeTruthy();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(app.plugins.updater.installed).toEqual([]);
  });

  it('without an update names the running version; a failed check shows its error and can be repeated', async () => {
    const section = await openSettings({ disableAppUpdates: false }, null);
    expect(section.getByText(`You are running the latest version (${TEST_SETTINGS.appVersion})`)).toBeTruthy();
    app!.plugins.updater.errors.check = 'could not fetch the update document: 503 Service Unavailable';
    await userEvent.click(section.getByRole('button', { name: 'Check for updates' }));
    expect(section.getByRole('button', { name: 'Checking for updates' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(
      await section.findByText('Error checking for an update. Re-checking for updates or restarting the application may resolve the issue.'),
    ).toBeTruthy();
    await userEvent.click(section.getByRole('button', { name: 'Check for updates' }));
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(await section.findByText(`You are running the latest version (${TEST_SETTINGS.appVersion})`)).toBeTruthy();
  });
});
