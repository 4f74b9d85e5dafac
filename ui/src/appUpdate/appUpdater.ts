// Keeping the application itself up to date: the hourly check, the background download unless a
// task runs or updates are switched off, installing and relaunching with its fallback, and when
// the update modal may show. No React here: `AppUpdater` takes what it needs as functions, so it
// runs under fake timers in tests.
import type { DownloadEvent, Update } from '../plugins/updater';
import { errorText } from '../telemetry/logger';

export type UpdateStateName = 'checking' | 'downloading' | 'ready' | 'deferred' | 'disabled' | 'error';

export interface UpdateState {
  state: UpdateStateName;
  update?: Update;
  error?: Error;
}

export const CHECK_ERROR =
  'Error checking for an update. Re-checking for updates or restarting the application may resolve the issue.';
export const DOWNLOAD_ERROR =
  'Error downloading an update. Re-checking for updates or restarting the application may resolve the issue.';
export const INSTALL_ERROR =
  'Error downloading and installing an update. Re-checking for updates or restarting the application may resolve the issue.';

export const HIDE_MODAL_KEY = 'hideAppUpdateModalUntil';
export const NEW_VERSION_KEY = 'newAppVersion';
export const MIN_STEP_MS = 1000;
export const CHECK_INTERVAL_MS = 3_600_000;
export const REMIND_LATER_MS = 604_800_000;

type Log = (message: string, context?: Record<string, unknown>, error?: unknown) => void;

export interface AppUpdaterDeps {
  check(): Promise<Update | null>;
  relaunch(): Promise<void>;
  /** The installer's switch; a rejection counts as false. */
  isAutoUpdateDisabled(): Promise<boolean>;
  /** The `disableAppUpdates` flag; undefined while the flag service has not answered. */
  disableAppUpdates(): unknown;
  taskRunning(): boolean;
  user(): { isSignedIn: boolean; username?: string };
  log: { info: Log; warn: Log; error: Log };
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  now(): number;
  sleep(ms: number): Promise<void>;
  errorToast(title: string, text: string): void;
}

/** Whether the update indicator (the Settings and Application chips) is on. */
export function indicatorOn(state: UpdateState | null): boolean {
  if (!state) return false;
  if (state.state === 'checking') return !!state.update;
  return state.state === 'ready' || state.state === 'deferred' || state.state === 'disabled';
}

/** Download progress in tens of percent. */
export function progressPercent(done: number, total: number): number {
  return total > 0 ? 10 * Math.round((done / total) * 10) : 0;
}

function readJson(storage: AppUpdaterDeps['storage'], key: string): unknown {
  const text = storage.getItem(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export class AppUpdater {
  private current: UpdateState | null = null;
  private display: boolean;
  /** The update downloaded and verified in this run: the only one that can be ready. */
  private downloaded: Update | undefined;
  private running: Promise<void> | undefined;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: AppUpdaterDeps) {
    this.display = !this.hidden();
  }

  get updateState(): UpdateState | null {
    return this.current;
  }

  get shouldDisplayAppUpdateModal(): boolean {
    return this.display;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  /** At start: forgets the version being installed once it is the running one. */
  started(runningVersion: string): void {
    if (readJson(this.deps.storage, NEW_VERSION_KEY) === runningVersion) this.deps.storage.removeItem(NEW_VERSION_KEY);
  }

  hideAppUpdateModal(): void {
    this.deps.storage.setItem(HIDE_MODAL_KEY, JSON.stringify(new Date(this.deps.now() + REMIND_LATER_MS).toISOString()));
    this.display = false;
    this.changed();
  }

  /** The hourly schedule; it ends when `stopped` answers true. */
  async schedule(stopped: () => boolean): Promise<void> {
    this.deps.log.info('App running in production mode, will check for updates hourly');
    while (!stopped()) {
      await this.checkAndDownload();
      if (stopped()) break;
      await this.deps.sleep(CHECK_INTERVAL_MS);
    }
  }

  /** One round; a round already running is joined rather than run twice. */
  checkAndDownload(): Promise<void> {
    this.running ??= this.round().finally(() => (this.running = undefined));
    return this.running;
  }

  async updateAndRelaunch(): Promise<void> {
    const { log, storage } = this.deps;
    const state = this.current;
    if (state?.state !== 'ready' || !state.update) {
      log.error('Cannot update and relaunch, update not ready');
      return;
    }
    storage.removeItem(HIDE_MODAL_KEY);
    storage.setItem(NEW_VERSION_KEY, JSON.stringify(state.update.version));
    try {
      await state.update.install();
      await this.deps.relaunch();
      return;
    } catch (error) {
      log.error(`Error updating and relaunching ${errorText(error)}`);
      log.warn('Error updating and relaunching - re-downloading and installing');
    }
    try {
      const update = await this.check();
      if (!update) {
        this.set(null);
        return;
      }
      log.warn('In error state: re-downloading and installing');
      await update.downloadAndInstall();
      log.warn('In error state: Relaunching after re-downloading and installing');
      await this.deps.relaunch();
    } catch (error) {
      log.error('Error on backup attempt to downloadAndInstall and relaunch', this.userContext(), error);
      this.set({ state: 'error', update: this.current?.update, error: new Error(INSTALL_ERROR) });
      this.deps.errorToast('Error installing update', INSTALL_ERROR);
    }
  }

  private async round(): Promise<void> {
    const { log } = this.deps;
    const disabled = this.deps.disableAppUpdates();
    if (disabled === undefined) {
      log.warn('Launch-darkly has not returned a value for the disableAppUpdates flag yet, skipping update check');
      return;
    }
    let update: Update | null;
    try {
      update = await this.check();
    } catch (error) {
      log.error(`Error checking for updates ${errorText(error)}`);
      return;
    }
    if (!update) {
      log.info('No update available');
      this.set(null);
      return;
    }
    if (disabled === true) {
      log.info('App updates are disabled for this user, skipping download');
      this.set({ state: 'disabled', update });
      return;
    }
    if (await this.deps.isAutoUpdateDisabled().catch(() => false)) {
      log.info('Auto updates disabled via installer flag, skipping download');
      this.set({ state: 'disabled', update });
      return;
    }
    if (this.downloaded?.version === update.version) {
      log.info('Current update already downloaded');
      void update.close().catch(() => undefined);
      this.set({ state: 'ready', update: this.downloaded });
      this.showModal();
      return;
    }
    if (this.deps.taskRunning()) {
      log.info('Deferring update download, tasks running');
      this.set({ state: 'deferred' });
      return;
    }
    log.info('No tasks running, proceeding with update download');
    await this.download(update);
  }

  /** Asks the plugin; lasts at least a second. Throws what the plugin threw. */
  private async check(): Promise<Update | null> {
    const { log } = this.deps;
    const started = this.deps.now();
    log.info('Checking for app updates...');
    this.set({ state: 'checking', update: this.current?.update });
    try {
      const update = await this.deps.check();
      log.info(update ? 'Update available' : 'No update available');
      await this.rest(started);
      return update;
    } catch (error) {
      log.error('Error checking for updates', this.userContext(), error);
      await this.rest(started);
      this.set({ state: 'error', update: this.current?.update, error: new Error(CHECK_ERROR) });
      throw error;
    }
  }

  /** Downloads (the program verifies the signature); lasts at least a second. */
  private async download(update: Update): Promise<void> {
    const { log } = this.deps;
    const started = this.deps.now();
    log.info('Downloading update...');
    this.set({ state: 'downloading', update });
    let total = 0;
    let done = 0;
    let shown: number | undefined;
    const onEvent = (event: DownloadEvent) => {
      if (event.event === 'Started') total = event.data.contentLength ?? 0;
      if (event.event !== 'Progress') return;
      done += event.data.chunkLength;
      const percent = progressPercent(done, total);
      if (percent !== shown) {
        shown = percent;
        log.info(`Download progress: ${percent}%`);
      }
    };
    try {
      await update.download(onEvent);
    } catch (error) {
      log.error('Error downloading update', this.userContext(), error);
      await this.rest(started);
      this.set({ state: 'error', update, error: new Error(DOWNLOAD_ERROR) });
      return;
    }
    await this.rest(started);
    log.info('Update downloaded');
    this.downloaded = update;
    this.set({ state: 'ready', update });
    this.deps.storage.setItem(NEW_VERSION_KEY, JSON.stringify(update.version));
    this.showModal();
  }

  private async rest(started: number): Promise<void> {
    const left = MIN_STEP_MS - (this.deps.now() - started);
    if (left > 0) await this.deps.sleep(left);
  }

  private hidden(): boolean {
    const until = readJson(this.deps.storage, HIDE_MODAL_KEY);
    if (typeof until !== 'string') return false;
    const time = Date.parse(until);
    return !Number.isNaN(time) && time > this.deps.now();
  }

  private showModal(): void {
    if (this.hidden()) return;
    this.deps.storage.removeItem(HIDE_MODAL_KEY);
    this.display = true;
    this.changed();
  }

  private userContext(): Record<string, unknown> {
    const user = this.deps.user();
    return { isSignedIn: user.isSignedIn, username: user.username };
  }

  private set(state: UpdateState | null): void {
    this.current = state;
    this.changed();
  }

  private changed(): void {
    this.listeners.forEach((listener) => listener());
  }
}
