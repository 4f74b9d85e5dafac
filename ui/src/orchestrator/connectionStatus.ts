// How the orchestrator is doing, worked out from the channel, the readiness probe and the
// supervisor's events, without React: the shared connection record and the notices that go with
// it (restarts, crashes, a lost connection, cache encryption, failures reported over the channel).
// `OrchestratorConnectionProvider` wraps one of these for the pages; tests drive it directly with a
// channel double and fake timers.
import type { SupervisorEvent } from '../commands';
import type { ErrorLogToastOptions } from '../logReport/useLogReport';
import type { OrchestratorHealthResponse, OrchestratorReadiness } from './client';
import {
  OrchestratorSocketEvent as Ev,
  initialConnectionState,
  isLaunchInProgress,
  type ChannelHandler,
  type OrchestratorChannel,
  type OrchestratorConnectionState,
  type OrchestratorDownloadProgress,
} from './connectionContext';
import { errorText as text } from '../telemetry/logger';
import { isSupervisorEvent, RELAUNCH_ATTEMPTS } from './supervisor';

export const POLL_INTERVAL_MS = 2_000;
export const STARTUP_LIMIT_MS = 300_000;
export const BACKGROUND_ERROR_INTERVAL_MS = 3_600_000;
export const BACKGROUND_ERROR_MESSAGE_LIMIT = 300;
export const BACKGROUND_ERROR_REPORTED_KEY = 'backgroundRunErrorLastReportedAt';
/** Failed attempts that make the connection lost: after a success, and before any. */
export const LOST_AFTER_CONNECTED = 3;
export const LOST_NEVER_CONNECTED = 30;

export const LOST_TITLE = 'Connection to orchestrator lost';
export const LOST_TEXT =
  'You may continue using the application, but some features will be disabled. Restarting the application may resolve the issue.';

export interface StatusLog {
  debug(line: string): void;
  info(line: string): void;
  warn(line: string): void;
  error(line: string): void;
}

export interface StatusNotices {
  /** The problem-report notice (an error toast that offers the log report); answers its id. */
  problemReport(options: ErrorLogToastOptions): string;
  /** An information notice without a time limit. */
  info(title: string, text: string): string;
  success(title: string, text: string): string;
  warning(title: string, text: string): string;
  remove(id: string): void;
}

export interface StatusDeps {
  channel: OrchestratorChannel & { markVerified?(): void };
  /** The id this run of the application gave its orchestrator (`get_orchestrator_uuid`). */
  expectedUuid(): Promise<string>;
  readSupervisor(): Promise<unknown>;
  onSupervisorEvent(handler: (event: unknown) => void): () => void;
  probeReadiness(): Promise<OrchestratorReadiness>;
  getHealth(): Promise<OrchestratorHealthResponse>;
  setLoggerIdentity(identity: { sdkVersion?: string | null; computeInstanceId?: string | null }): void;
  /** Lines for the application log. */
  appLog: StatusLog;
  /** The interface's logger (the application log and the log service). */
  logger: Pick<StatusLog, 'info' | 'warn'>;
  notices: StatusNotices;
  installationUuid(): string | undefined;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  now(): number;
}

export interface ProcessSpawnError {
  process_type?: string;
  process_name?: string;
  attempts?: number;
  error_message?: string;
}

export interface BackgroundRunError {
  project_id?: string;
  datasource_name?: string;
  trigger?: string;
  exception_type?: string;
  error_message?: string;
  error_code?: string;
}


export class OrchestratorStatus {
  private connected = false;
  private retryCount = 0;
  private disconnectReason = '';
  private readiness: OrchestratorReadiness = { status: 'starting' };
  private everConnected = false;
  private acceptedChecks = 0;
  private lostNoticeId: string | undefined;
  private migratingNoticeId: string | undefined;
  private launch: OrchestratorDownloadProgress | undefined;

  // Supervisor memory.
  private supervisor: SupervisorEvent | undefined;
  private supervisorSeen = false;
  private restartMarked = false;
  private seenRunning = false;
  private restartNotice: { id: string; attempt: number } | undefined;
  private checksAtRestart = 0;
  private crashShown = false;

  // Changes with every connection, disconnection and failed attempt: answers that arrive after
  // one of those belong to a connection that is gone.
  private epoch = 0;
  private pollTimer: ReturnType<typeof setTimeout> | undefined;

  private detachChannel: (() => void) | undefined;
  private detachSupervisor: (() => void) | undefined;
  private running = false;
  private snapshot: OrchestratorConnectionState = initialConnectionState;
  private readonly subscribers = new Set<() => void>();

  constructor(private readonly deps: StatusDeps) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    this.detachSupervisor = this.deps.onSupervisorEvent((event) => {
      if (isSupervisorEvent(event)) this.onSupervisor(event);
    });
    this.deps.readSupervisor().then(
      (event) => {
        // An event that arrived meanwhile is newer than this answer.
        if (this.running && !this.supervisorSeen && isSupervisorEvent(event)) this.onSupervisor(event);
      },
      (error: unknown) => this.deps.appLog.warn(`Could not read the supervisor state: ${text(error)}`),
    );
    this.reattach();
    this.publish();
  }

  stop(): void {
    this.running = false;
    this.detachChannel?.();
    this.detachChannel = undefined;
    this.detachSupervisor?.();
    this.detachSupervisor = undefined;
    this.cancelPoll();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  getSnapshot = (): OrchestratorConnectionState => this.snapshot;

  setLaunchProgress(progress: OrchestratorDownloadProgress | undefined): void {
    this.launch = progress;
    this.reattach();
    this.publish();
  }

  // ---- the record ----------------------------------------------------------------------------

  private get lost(): boolean {
    const status = this.supervisor?.state.status;
    if (status !== undefined && status !== 'unmanaged') return false;
    return this.retryCount >= (this.everConnected ? LOST_AFTER_CONNECTED : LOST_NEVER_CONNECTED);
  }

  private publish(): void {
    const connected = this.connected;
    const r = this.readiness;
    const next: OrchestratorConnectionState = {
      orchestratorConnected: connected,
      orchestratorReady: connected && r.status === 'ready',
      orchestratorMigrating: connected && r.status === 'migrating',
      ...(connected && r.status === 'ready' && r.version !== undefined ? { orchestratorVersion: r.version } : {}),
      ...(connected && r.status === 'error' ? { orchestratorStartupError: r.error } : {}),
      disconnectRetryCount: this.retryCount,
      orchestratorDisconnectedAfterMaxRetries: this.retryCount >= LOST_AFTER_CONNECTED,
      orchestratorLost: this.lost,
      disconnectReason: this.disconnectReason,
      ...(this.supervisor ? { supervisor: this.supervisor } : {}),
    };
    this.updateMigratingNotice(next.orchestratorMigrating);
    const old = this.snapshot;
    const same = (Object.keys(next) as (keyof OrchestratorConnectionState)[]).every((k) => old[k] === next[k]) && Object.keys(old).length === Object.keys(next).length;
    if (same) return;
    this.snapshot = next;
    for (const subscriber of [...this.subscribers]) subscriber();
  }

  private updateMigratingNotice(migrating: boolean): void {
    if (migrating && this.migratingNoticeId === undefined) {
      this.migratingNoticeId = this.deps.notices.info(
        'Encrypting local data',
        'Corvanta is encrypting the data it keeps on this computer. This happens once and can take several minutes; your datasets will connect when it finishes.',
      );
    } else if (!migrating && this.migratingNoticeId !== undefined) {
      this.deps.notices.remove(this.migratingNoticeId);
      this.migratingNoticeId = undefined;
    }
  }

  // ---- channel handlers ----------------------------------------------------------------------

  /** Handlers on while no launch is under way; the identity question whenever not connected. */
  private reattach(): void {
    if (!this.running) return;
    if (isLaunchInProgress(this.launch)) {
      this.detachChannel?.();
      this.detachChannel = undefined;
      this.retryCount = 0;
      return;
    }
    if (!this.detachChannel) {
      const { channel } = this.deps;
      const removals = (
        [
          [Ev.OrchestratorMetadata, (payload: unknown) => void this.onMetadata(payload)],
          [Ev.OrchestratorDisconnect, (reason: unknown) => this.onDisconnect(reason)],
          [Ev.OrchestratorConnectError, (error: unknown) => this.onConnectError(error)],
          [Ev.OrchestratorConnect, () => this.onConnect()],
          [Ev.ProcessSpawnError, (payload: unknown) => this.onProcessSpawnError(payload as ProcessSpawnError)],
          [Ev.BackgroundRunError, (payload: unknown) => this.onBackgroundRunError(payload as BackgroundRunError)],
        ] as [string, ChannelHandler][]
      ).map(([event, handler]) => channel.addListener(event, handler));
      this.detachChannel = () => removals.forEach((remove) => remove());
    }
    if (!this.connected) this.deps.channel.emit(Ev.Metadata);
  }

  private async onMetadata(payload: unknown): Promise<void> {
    const found = (payload as { orchestrator_uuid?: unknown } | null)?.orchestrator_uuid;
    const epoch = this.epoch;
    let expected: string;
    try {
      expected = await this.deps.expectedUuid();
    } catch (error) {
      this.deps.appLog.error(`Could not read this run's orchestrator id: ${text(error)}`);
      return;
    }
    if (!this.running || epoch !== this.epoch) return;
    if (typeof found !== 'string' || found !== expected) {
      this.deps.appLog.error(`Connected to an orchestrator that is older than the app (Expected ${expected} but found ${String(found)}).`);
      return;
    }
    const wasConnected = this.connected;
    this.retryCount = 0;
    this.connected = true;
    this.acceptedChecks += 1;
    this.everConnected = true;
    this.deps.channel.markVerified?.();
    this.deps.appLog.info(`Found orchestrator (${found}) started by this run of the app, or development server`);
    if (this.lostNoticeId !== undefined) {
      this.deps.notices.remove(this.lostNoticeId);
      this.lostNoticeId = undefined;
      this.deps.notices.success('Reconnected to the orchestrator', 'Full functionality has been restored.');
    }
    this.checkRestartDone();
    if (!wasConnected) this.startPolling();
    this.reattach();
    this.publish();
  }

  private onDisconnect(reason: unknown): void {
    this.epoch += 1;
    this.deps.appLog.warn(`Orchestrator disconnected: ${String(reason)} - Reconnecting shortly...`);
    this.setDisconnected();
    this.reattach();
    this.publish();
  }

  private onConnectError(error: unknown): void {
    this.epoch += 1;
    this.setDisconnected();
    const message = (error as { message?: unknown } | null)?.message ?? error;
    this.disconnectReason = `Can't connect to the orchestrator: ${String(message)}`;
    const n = (this.retryCount += 1);
    if (this.deps.channel.isActive()) {
      this.deps.appLog.warn(`${this.disconnectReason} - Retrying shortly... (Attempt ${n})`);
    } else {
      this.deps.appLog.error(`${this.disconnectReason} - Manually reconnecting... (Attempt ${n})`);
      this.deps.channel.connect();
    }
    const threshold = this.everConnected ? LOST_AFTER_CONNECTED : LOST_NEVER_CONNECTED;
    if (n === threshold && !this.lostSuppressed()) {
      if (this.lostNoticeId !== undefined) this.deps.notices.remove(this.lostNoticeId);
      this.lostNoticeId = this.deps.notices.problemReport({
        errorMessage: LOST_TITLE,
        title: LOST_TITLE,
        toastBody: LOST_TEXT,
        installationUuid: this.deps.installationUuid(),
        toastDuration: 0,
        showRestartButton: true,
      });
    }
    this.reattach();
    this.publish();
  }

  private onConnect(): void {
    this.epoch += 1;
    // Back after the lost notice: the peer still has to prove it is ours; "Reconnected" follows
    // the accepted identity.
    if (this.lostNoticeId !== undefined) this.deps.channel.emit(Ev.Metadata);
  }

  private setDisconnected(): void {
    const wasConnected = this.connected;
    this.connected = false;
    if (wasConnected || this.pollTimer !== undefined) this.cancelPoll();
    this.readiness = { status: 'starting' };
  }

  // ---- readiness -----------------------------------------------------------------------------

  private cancelPoll(): void {
    if (this.pollTimer !== undefined) clearTimeout(this.pollTimer);
    this.pollTimer = undefined;
  }

  private startPolling(): void {
    this.cancelPoll();
    const epoch = this.epoch;
    const startedAt = this.deps.now();
    let lastProgress = startedAt;
    let migratingSince: number | undefined;
    let limitLogged = false;
    const again = () => {
      this.pollTimer = setTimeout(() => {
        this.pollTimer = undefined;
        void poll();
      }, POLL_INTERVAL_MS);
    };
    const poll = async () => {
      const answer = await this.deps.probeReadiness();
      if (!this.running || epoch !== this.epoch || !this.connected) return;
      const now = this.deps.now();
      if (answer.status !== 'migrating' && migratingSince !== undefined) {
        this.deps.appLog.info(`Orchestrator finished encrypting its caches after ${now - migratingSince}ms`);
        migratingSince = undefined;
      }
      if (answer.status !== 'starting') limitLogged = false;
      switch (answer.status) {
        case 'migrating':
          if (migratingSince === undefined) {
            migratingSince = now;
            this.deps.appLog.info('Orchestrator is encrypting its caches');
          }
          lastProgress = now;
          this.readiness = answer;
          again();
          break;
        case 'starting':
          if (now - lastProgress < STARTUP_LIMIT_MS) {
            this.readiness = answer;
          } else {
            const error = `The orchestrator did not finish starting within 5 minutes${answer.reason ? ` (${answer.reason})` : ''}`;
            this.readiness = { status: 'error', error };
            if (!limitLogged) this.deps.appLog.error(error);
            limitLogged = true;
          }
          again();
          break;
        case 'ready':
          this.readiness = answer;
          this.deps.appLog.info(`Orchestrator ready ${now - startedAt}ms after connecting`);
          this.deps.getHealth().then(
            (health) => this.deps.setLoggerIdentity({ sdkVersion: health.orchestrator_version, computeInstanceId: health.installation_uuid }),
            (error: unknown) => this.deps.appLog.warn(`Could not read the orchestrator's version for the app's logs: ${text(error)}`),
          );
          break;
        case 'error':
          this.readiness = answer;
          this.deps.appLog.error(`Orchestrator failed to start: ${answer.error}`);
          break;
      }
      this.publish();
    };
    void poll();
  }

  // ---- failures the orchestrator reports -----------------------------------------------------

  private onProcessSpawnError(e: ProcessSpawnError): void {
    this.deps.appLog.error(
      `Process spawn error: ${e?.process_type} (${e?.process_name}) failed after ${e?.attempts} attempts: ${e?.error_message}`,
    );
    this.deps.notices.problemReport({
      errorMessage: 'Subprocess failed to start.',
      title: 'System error occurred',
      toastBody:
        'The application encountered an error while starting a background process. This may be a temporary issue. Restarting the application may resolve it.',
      installationUuid: this.deps.installationUuid(),
      showRestartButton: true,
      sendLogsAutomatically: true,
    });
  }

  private onBackgroundRunError(e: BackgroundRunError): void {
    const message = typeof e?.error_message === 'string' ? e.error_message : String(e?.error_message);
    if (e?.error_code === 'datasource_unreachable') {
      this.deps.appLog.warn(`Background runs paused for project ${e.project_id} (datasource ${e.datasource_name}): ${message}`);
      this.deps.notices.warning('Background runs paused', message);
      return;
    }
    const cut = message.slice(0, BACKGROUND_ERROR_MESSAGE_LIMIT);
    this.deps.appLog.error(
      `Background run failed for project ${e?.project_id} (datasource ${e?.datasource_name}, trigger ${e?.trigger}): ${e?.exception_type}: ${cut}`,
    );
    const now = this.deps.now();
    if (now - this.lastBackgroundReport() < BACKGROUND_ERROR_INTERVAL_MS) return;
    this.deps.storage.setItem(BACKGROUND_ERROR_REPORTED_KEY, JSON.stringify(now));
    this.deps.notices.problemReport({
      errorMessage: `Background run failed: ${e?.exception_type}: ${cut}`,
      title: 'A background task failed',
      toastBody: cut,
      installationUuid: this.deps.installationUuid(),
      sendLogsAutomatically: true,
    });
  }

  private lastBackgroundReport(): number {
    try {
      const stored = JSON.parse(this.deps.storage.getItem(BACKGROUND_ERROR_REPORTED_KEY) ?? '0') as unknown;
      return typeof stored === 'number' && Number.isFinite(stored) ? stored : 0;
    } catch {
      return 0;
    }
  }

  // ---- supervisor ----------------------------------------------------------------------------

  private lostSuppressed(): boolean {
    const state = this.supervisor?.state;
    if (this.restartMarked) return true;
    if (!state) return false;
    return (
      state.status === 'relaunching' ||
      (state.status === 'stopped' && state.relaunchEnabled === true) ||
      (state.status === 'starting' && this.seenRunning)
    );
  }

  private markRestart(): void {
    this.checksAtRestart = this.acceptedChecks;
    this.restartMarked = true;
  }

  private removeRestartNotice(): void {
    if (this.restartNotice) this.deps.notices.remove(this.restartNotice.id);
    this.restartNotice = undefined;
  }

  private onSupervisor(event: SupervisorEvent): void {
    this.supervisorSeen = true;
    this.supervisor = event;
    const state = event.state;
    const line = `Orchestrator supervisor: ${JSON.stringify(event)}`;
    if (event.lastExit && state.status !== 'running') this.deps.logger.warn(line);
    else this.deps.logger.info(line);
    if (state.status !== 'stopped') this.crashShown = false;
    switch (state.status) {
      case 'relaunching':
        if (state.attempt !== this.restartNotice?.attempt) {
          this.removeRestartNotice();
          this.checksAtRestart = this.acceptedChecks;
          const id = this.deps.notices.info(
            'Restarting the orchestrator',
            `Attempt ${state.attempt} of ${RELAUNCH_ATTEMPTS}. Background and scheduled runs will resume when it is back.`,
          );
          this.restartNotice = { id, attempt: state.attempt };
        }
        this.restartMarked = true;
        break;
      case 'starting':
        if (this.seenRunning && !this.restartMarked) this.markRestart();
        break;
      case 'running':
        this.seenRunning = true;
        break;
      case 'stopped':
        this.removeRestartNotice();
        this.restartMarked = false;
        if (state.relaunchEnabled === true && !this.crashShown) {
          this.crashShown = true;
          this.deps.notices.problemReport({
            errorMessage: `The orchestrator stopped ${state.attempts} times in a row`,
            title: 'The orchestrator keeps crashing',
            toastBody: `It stopped unexpectedly ${state.attempts} times in a row, so the app has stopped restarting it. Scheduled and background runs will not run until the orchestrator is restarted — restart the app to try again.`,
            installationUuid: this.deps.installationUuid(),
            toastDuration: 0,
            showRestartButton: true,
            sendLogsAutomatically: true,
          });
        }
        break;
      default:
        break;
    }
    this.checkRestartDone();
    this.publish();
  }

  private checkRestartDone(): void {
    if (!this.restartMarked || this.acceptedChecks <= this.checksAtRestart) return;
    this.restartMarked = false;
    if (this.restartNotice) {
      this.removeRestartNotice();
      this.deps.notices.success('The orchestrator has been restarted', 'Background and scheduled runs will resume.');
    }
  }
}

/** Tells the program whether background updates are on: only an exact `true` flag is. */
export async function forwardBackgroundUpdates(
  flag: unknown,
  setBackgroundUpdates: (enabled: boolean) => Promise<unknown>,
  log: Pick<StatusLog, 'warn'>,
): Promise<void> {
  const enabled = flag === true;
  try {
    await setBackgroundUpdates(enabled);
  } catch (error) {
    log.warn(`Could not switch orchestrator background updates ${enabled ? 'on' : 'off'}: ${text(error)}`);
  }
}
