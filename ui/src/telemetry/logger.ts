// The interface's one logger: every line goes to the application log (the log plugin, target
// `webview`) and to the log service with the global context of this machine, run and user.
import { invoke } from '../bridge';
import * as app from '../plugins/app';
import * as os from '../plugins/os';
import * as nativeLog from '../plugins/log';
import { proxiedFetch, type Fetcher } from '../api/proxiedFetch';
import { createLogService, type LogRecord, type LogService } from './logService';
import type { LogContext } from './masking';

type Level = LogRecord['status'];

const NATIVE_LEVEL: Record<Level, nativeLog.LogLevel> = {
  debug: nativeLog.LogLevel.Debug,
  info: nativeLog.LogLevel.Info,
  warn: nativeLog.LogLevel.Warn,
  error: nativeLog.LogLevel.Error,
};

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

/** The line for the application log: "<message>: <error>", "<message>: <context JSON>" or the message. */
export function nativeLine(message: string, context?: LogContext, error?: unknown): string {
  if (error !== undefined) return `${message}: ${errorText(error)}`;
  if (context !== undefined) {
    try {
      return `${message}: ${JSON.stringify(context)}`;
    } catch {
      return `${message}: ${String(context)}`;
    }
  }
  return message;
}

const reason = (r: PromiseSettledResult<unknown>) => (r.status === 'rejected' ? errorText(r.reason) : '');

/** Lines kept for the log service until it starts; more go to the application log only. */
const EARLY_LIMIT = 500;

export interface LoggerSettings {
  logIntakeUrl: string;
}

export class Logger {
  private readonly context: LogContext = {};
  private service: LogService | undefined;
  private early: LogRecord[] = [];
  private starting: Promise<void> | undefined;

  /** Starts the log service once; later calls answer the same start. */
  init(settings: LoggerSettings, fetcher: Fetcher = proxiedFetch): Promise<void> {
    this.starting ??= this.start(settings, fetcher);
    return this.starting;
  }

  private async start(settings: LoggerSettings, fetcher: Fetcher): Promise<void> {
    // One round of questions to the program: the first screen renders only once they are answered.
    const [version, hostname, uuid, ...system] = await Promise.allSettled([
      app.getVersion(),
      os.hostname(),
      invoke('get_orchestrator_uuid'),
      os.platform(),
      os.version(),
      os.arch(),
    ]);
    if (hostname.status === 'fulfilled') this.context.hostname = hostname.value;
    else this.warn(`Could not read the hostname, so Datadog logs won't carry it: ${reason(hostname)}`);
    if (uuid.status === 'fulfilled') this.context.launch_id = uuid.value.uuid;
    if (version.status === 'fulfilled') this.context.desktop_app_version = version.value;
    if (system.every((r) => r.status === 'fulfilled')) {
      const [platform, osVersion, arch] = system.map((r) => (r as PromiseFulfilledResult<string>).value);
      Object.assign(this.context, { os: platform, os_version: osVersion, arch });
    }
    this.service = createLogService(
      { intakeUrl: settings.logIntakeUrl, service: 'desktop', env: 'production', ...(version.status === 'fulfilled' ? { version: version.value } : {}) },
      fetcher,
    );
    const early = this.early;
    this.early = [];
    for (const record of early) this.service.send({ ...this.context, ...record });
    if (version.status === 'fulfilled') this.info('Datadog logger configured');
    else this.warn(`Could not read the application version, so the Datadog logger is configured without it: ${reason(version)}`);
  }

  get started(): boolean {
    return this.service !== undefined;
  }

  /** Sends what is queued for the log service (tests, sign-out). */
  flush(): Promise<void> {
    return this.service?.flush() ?? Promise.resolve();
  }

  setUsername(name: string | null | undefined): void {
    if (name) this.context.username = name;
    else delete this.context.username;
  }

  setOrchestratorIdentity({ sdkVersion, computeInstanceId }: { sdkVersion?: string | null; computeInstanceId?: string | null }): void {
    if (sdkVersion) this.context.sdk_version = sdkVersion;
    else delete this.context.sdk_version;
    if (computeInstanceId) this.context.compute_instance_id = computeInstanceId;
    else delete this.context.compute_instance_id;
  }

  debug = (message: string, context?: LogContext, error?: unknown) => this.write('debug', message, context, error);
  info = (message: string, context?: LogContext, error?: unknown) => this.write('info', message, context, error);
  warn = (message: string, context?: LogContext, error?: unknown) => this.write('warn', message, context, error);
  error = (message: string, context?: LogContext, error?: unknown) => this.write('error', message, context, error);

  private write(level: Level, message: string, context?: LogContext, error?: unknown): void {
    void nativeLog.log(NATIVE_LEVEL[level], nativeLine(message, context, error)).catch(() => undefined);
    const record: LogRecord = {
      message,
      status: level,
      date: Date.now(),
      ...context,
      ...(error !== undefined ? { error: { message: errorText(error), ...(error instanceof Error ? { kind: error.name, stack: error.stack } : {}) } } : {}),
    };
    if (this.service) this.service.send({ ...this.context, ...record });
    else if (this.early.length < EARLY_LIMIT) this.early.push(record);
  }
}

export const logger = new Logger();

/** Lines for the application log only (not the log service). */
export const appLog = {
  trace: (message: string) => void nativeLog.trace(message).catch(() => undefined),
  debug: (message: string) => void nativeLog.debug(message).catch(() => undefined),
  info: (message: string) => void nativeLog.info(message).catch(() => undefined),
  warn: (message: string) => void nativeLog.warn(message).catch(() => undefined),
  error: (message: string) => void nativeLog.error(message).catch(() => undefined),
};
