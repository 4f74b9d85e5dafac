// Lines into the application's log file, under `webview` or `webview::<location>`
// (`plugin:log|log`).

import { invoke } from '../bridge';

export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

export interface LogOptions {
  /** Where the line comes from; the log target becomes `webview::<location>`. */
  location?: string;
}

export async function log(level: LogLevel, message: string, options: LogOptions = {}): Promise<void> {
  await invoke('plugin:log|log', options.location ? { level, message, location: options.location } : { level, message });
}

export const trace = (message: string, options?: LogOptions) => log(LogLevel.Trace, message, options);
export const debug = (message: string, options?: LogOptions) => log(LogLevel.Debug, message, options);
export const info = (message: string, options?: LogOptions) => log(LogLevel.Info, message, options);
export const warn = (message: string, options?: LogOptions) => log(LogLevel.Warn, message, options);
export const error = (message: string, options?: LogOptions) => log(LogLevel.Error, message, options);
