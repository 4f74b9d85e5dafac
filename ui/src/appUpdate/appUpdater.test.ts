import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import * as updater from '../plugins/updater';
import { relaunch } from '../plugins/process';
import {
  AppUpdater,
  CHECK_ERROR,
  DOWNLOAD_ERROR,
  HIDE_MODAL_KEY,
  INSTALL_ERROR,
  NEW_VERSION_KEY,
  indicatorOn,
  progressPercent,
  type AppUpdaterDeps,
} from './appUpdater';

let plugins: PluginDoubles;
let lines: string[];
let toasts: string[];
let flag: unknown;
let taskRunning: boolean;
let installerSwitch: boolean | 'reject';

function make(overrides: Partial<AppUpdaterDeps> = {}) {
  const log = (level: string) => (message: string) => void lines.push(`${level} ${message}`);
  return new AppUpdater({
    check: updater.check,
    relaunch,
    isAutoUpdateDisabled: async () => {
      if (installerSwitch === 'reject') throw 'Command not found';
      return installerSwitch;
    },
    disableAppUpdates: () => flag,
    taskRunning: () => taskRunning,
    user: () => ({ isSignedIn: true, username: 'ada' }),
    log: { info: log('info'), warn: log('warn'), error: log('error') },
    storage: window.localStorage,
    now: () => Date.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    errorToast: (title, text) => void toasts.push(`${title}: ${text}`),
    ...overrides,
  });
}

/** Runs a round to its end under the fake clock. */
async function settle(promise: Promise<void>) {
  await vi.runAllTimersAsync();
  await promise;
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-12-27T08:00:00Z') });
  window.localStorage.clear();
  plugins = installPluginDoubles();
  lines = [];
  toasts = [];
  flag = false;
  taskRunning = false;
  installerSwitch = false;
});
afterEach(() => {
  plugins.restore();
  vi.useRealTimers();
});

describe('checking', () => {
  it('shows the checking state for a whole second although the answer comes after 200 ms', async () => {
    plugins.updater.delays.check = 200;
    const u = make();
    const round = u.checkAndDownload();
    await vi.advanceTimersByTimeAsync(200);
    expect(u.updateState?.state).toBe('checking');
    await vi.advanceTimersByTimeAsync(799);
    expect(u.updateState?.state).toBe('checking');
    await vi.advanceTimersByTimeAsync(1);
    await round;
    expect(u.updateState).toBeNull();
    expect(lines).toEqual(['info Checking for app updates...', 'info No update available', 'info No update available']);
  });

  it('a failed check ends in the error state with its text, and the next round starts again', async () => {
    plugins.updater.errors.check = 'could not fetch the update document: 503 Service Unavailable';
    const u = make();
    await settle(u.checkAndDownload());
    expect(u.updateState?.state).toBe('error');
    expect(u.updateState?.error?.message).toBe(CHECK_ERROR);
    expect(lines).toContain('error Error checking for updates');
    expect(lines).toContain('error Error checking for updates could not fetch the update document: 503 Service Unavailable');
    plugins.updater.offer = { version: '15.45.0' };
    await settle(u.checkAndDownload());
    expect(u.updateState?.state).toBe('ready');
  });
});

describe('checkAndDownload', () => {
  const cases: {
    name: string;
    flag?: unknown;
    installer?: boolean | 'reject';
    task?: boolean;
    state: string | null;
    withUpdate: boolean;
    line: string;
    downloads: number;
  }[] = [
    { name: 'flag not answered yet', flag: undefined, state: null, withUpdate: false, downloads: 0,
      line: 'warn Launch-darkly has not returned a value for the disableAppUpdates flag yet, skipping update check' },
    { name: 'updates off for the user', flag: true, state: 'disabled', withUpdate: true, downloads: 0,
      line: 'info App updates are disabled for this user, skipping download' },
    { name: 'the installer switch', installer: true, state: 'disabled', withUpdate: true, downloads: 0,
      line: 'info Auto updates disabled via installer flag, skipping download' },
    { name: 'a task running', task: true, state: 'deferred', withUpdate: false, downloads: 0,
      line: 'info Deferring update download, tasks running' },
    { name: 'a rejected installer switch counts as off', installer: 'reject', state: 'ready', withUpdate: true, downloads: 1,
      line: 'info No tasks running, proceeding with update download' },
    { name: 'nothing in the way', state: 'ready', withUpdate: true, downloads: 1,
      line: 'info No tasks running, proceeding with update download' },
  ];
  it.each(cases)('$name', async (c) => {
    if ('flag' in c) flag = c.flag;
    installerSwitch = c.installer ?? false;
    taskRunning = c.task ?? false;
    plugins.updater.offer = { version: '15.45.0', body: 'Faster start' };
    const u = make();
    await settle(u.checkAndDownload());
    expect(u.updateState?.state ?? null).toBe(c.state);
    expect(u.updateState?.update?.version).toBe(c.withUpdate ? '15.45.0' : undefined);
    expect(lines).toContain(c.line);
    expect(plugins.updater.downloaded).toHaveLength(c.downloads);
    expect(plugins.updater.checks).toBe(c.flag === undefined && 'flag' in c ? 0 : 1);
  });

  it('logs the download in tens of percent, stores the version and shows the modal', async () => {
    plugins.updater.offer = { version: '15.45.0' };
    plugins.updater.chunks = [150, 100, 240, 10, 500];
    const u = make();
    await settle(u.checkAndDownload());
    expect(lines.filter((l) => l.includes('Download progress'))).toEqual([
      'info Download progress: 20%',
      'info Download progress: 30%',
      'info Download progress: 50%',
      'info Download progress: 100%',
    ]);
    expect(lines.slice(-1)).toEqual(['info Update downloaded']);
    expect(JSON.parse(window.localStorage.getItem(NEW_VERSION_KEY)!)).toBe('15.45.0');
    expect(u.shouldDisplayAppUpdateModal).toBe(true);
  });

  it('counts as downloaded only the version downloaded and verified, not one held when disabled or after a failure', async () => {
    plugins.updater.offer = { version: '15.45.0' };
    flag = true;
    const u = make();
    await settle(u.checkAndDownload());
    expect(u.updateState?.state).toBe('disabled');

    flag = false;
    plugins.updater.errors.download = "the update's signature does not verify: signature does not match a trusted key";
    await settle(u.checkAndDownload());
    expect(u.updateState?.state).toBe('error');
    expect(u.updateState?.error?.message).toBe(DOWNLOAD_ERROR);
    expect(u.updateState?.update?.version).toBe('15.45.0');

    lines = [];
    await settle(u.checkAndDownload());
    expect(lines).not.toContain('info Current update already downloaded');
    expect(u.updateState?.state).toBe('ready');
    expect(plugins.updater.downloaded).toEqual(['15.45.0']);

    lines = [];
    await settle(u.checkAndDownload());
    expect(lines).toContain('info Current update already downloaded');
    expect(u.updateState?.state).toBe('ready');
    expect(plugins.updater.downloaded).toEqual(['15.45.0']);
    // A newer version than the downloaded one is downloaded in its turn.
    plugins.updater.offer = { version: '15.46.0' };
    await settle(u.checkAndDownload());
    expect(plugins.updater.downloaded).toEqual(['15.45.0', '15.46.0']);
  });

  it('keeps the held update while checking again, so the indicator stays on', async () => {
    plugins.updater.offer = { version: '15.45.0' };
    const u = make();
    await settle(u.checkAndDownload());
    const round = u.checkAndDownload();
    expect(u.updateState).toMatchObject({ state: 'checking' });
    expect(u.updateState?.update?.version).toBe('15.45.0');
    expect(indicatorOn(u.updateState)).toBe(true);
    await settle(round);
  });

  it('checks once an hour', async () => {
    const u = make();
    let stop = false;
    const schedule = u.schedule(() => stop);
    await vi.advanceTimersByTimeAsync(1000);
    expect(plugins.updater.checks).toBe(1);
    await vi.advanceTimersByTimeAsync(3_600_000 - 1);
    expect(plugins.updater.checks).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(plugins.updater.checks).toBe(2);
    stop = true;
    await vi.runAllTimersAsync();
    await schedule;
    expect(lines[0]).toBe('info App running in production mode, will check for updates hourly');
  });
});

describe('the modal and the stored keys', () => {
  it('"Remind me later" hides it for seven days, also when a newer update downloads meanwhile', async () => {
    plugins.updater.offer = { version: '15.45.0' };
    const u = make();
    await settle(u.checkAndDownload());
    expect(u.shouldDisplayAppUpdateModal).toBe(true);
    u.hideAppUpdateModal();
    expect(u.shouldDisplayAppUpdateModal).toBe(false);
    expect(JSON.parse(window.localStorage.getItem(HIDE_MODAL_KEY)!)).toBe(new Date(Date.now() + 604_800_000).toISOString());

    plugins.updater.offer = { version: '15.46.0' };
    await settle(u.checkAndDownload());
    expect(u.updateState?.state).toBe('ready');
    expect(u.shouldDisplayAppUpdateModal).toBe(false);
    expect(make().shouldDisplayAppUpdateModal).toBe(false);

    vi.setSystemTime(new Date('2027-01-03T08:00:03Z'));
    plugins.updater.offer = { version: '15.47.0' };
    await settle(u.checkAndDownload());
    expect(u.shouldDisplayAppUpdateModal).toBe(true);
    expect(window.localStorage.getItem(HIDE_MODAL_KEY)).toBeNull();
  });

  it('forgets the version being installed once it runs', () => {
    window.localStorage.setItem(NEW_VERSION_KEY, JSON.stringify('15.45.0'));
    make().started('15.44.25');
    expect(window.localStorage.getItem(NEW_VERSION_KEY)).not.toBeNull();
    make().started('15.45.0');
    expect(window.localStorage.getItem(NEW_VERSION_KEY)).toBeNull();
  });
});

describe('updateAndRelaunch', () => {
  async function ready() {
    plugins.updater.offer = { version: '15.45.0' };
    const u = make();
    await settle(u.checkAndDownload());
    expect(u.updateState?.state).toBe('ready');
    lines = [];
    return u;
  }

  it('installs the downloaded update and restarts', async () => {
    const u = await ready();
    window.localStorage.setItem(HIDE_MODAL_KEY, JSON.stringify('2027-01-01T00:00:00Z'));
    await u.updateAndRelaunch();
    expect(plugins.updater.installed).toEqual(['15.45.0']);
    expect(plugins.restarts).toBe(1);
    expect(window.localStorage.getItem(HIDE_MODAL_KEY)).toBeNull();
    expect(JSON.parse(window.localStorage.getItem(NEW_VERSION_KEY)!)).toBe('15.45.0');
  });

  it('refuses without a ready update', async () => {
    plugins.updater.offer = { version: '15.45.0' };
    taskRunning = true;
    const u = make();
    await settle(u.checkAndDownload());
    await u.updateAndRelaunch();
    expect(lines).toContain('error Cannot update and relaunch, update not ready');
    expect(plugins.updater.installed).toEqual([]);
    expect(plugins.restarts).toBe(0);
  });

  it('falls back to checking, downloading and installing in one step', async () => {
    const u = await ready();
    plugins.updater.errors.install = 'could not install the update: cannot move /opt/corvanta aside';
    await settle(u.updateAndRelaunch());
    expect(lines).toEqual([
      'error Error updating and relaunching could not install the update: cannot move /opt/corvanta aside',
      'warn Error updating and relaunching - re-downloading and installing',
      'info Checking for app updates...',
      'info Update available',
      'warn In error state: re-downloading and installing',
      'warn In error state: Relaunching after re-downloading and installing',
    ]);
    expect(plugins.updater.installed).toEqual(['15.45.0']);
    expect(plugins.restarts).toBe(1);
  });

  it('a failed fallback ends in the error state with a toast', async () => {
    const u = await ready();
    plugins.updater.errors.install = 'could not install the update';
    plugins.updater.errors.downloadAndInstall = "the update's signature does not verify";
    await settle(u.updateAndRelaunch());
    expect(lines).toContain('error Error on backup attempt to downloadAndInstall and relaunch');
    expect(u.updateState?.state).toBe('error');
    expect(u.updateState?.error?.message).toBe(INSTALL_ERROR);
    expect(toasts).toEqual([`Error installing update: ${INSTALL_ERROR}`]);
    expect(plugins.restarts).toBe(0);
  });
});

describe('the pure rules', () => {
  it.each([
    [null, false],
    [{ state: 'checking' }, false],
    [{ state: 'checking', update: {} }, true],
    [{ state: 'downloading', update: {} }, false],
    [{ state: 'ready', update: {} }, true],
    [{ state: 'deferred' }, true],
    [{ state: 'disabled', update: {} }, true],
    [{ state: 'error', update: {} }, false],
  ])('indicator for %j is %s', (state, on) => {
    expect(indicatorOn(state as never)).toBe(on);
  });

  it.each([
    [0, 0, 0],
    [5, 100, 10],
    [4, 100, 0],
    [45, 100, 50],
    [100, 100, 100],
    [10, 0, 0],
  ])('%i of %i is %i%%', (done, total, percent) => {
    expect(progressPercent(done, total)).toBe(percent);
  });
});
