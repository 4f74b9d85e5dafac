// Helpers that keep secrets and long values out of log lines.

/** As many "*" as the text has characters. */
export function maskText(text: string | null | undefined): string {
  return text ? '*'.repeat(text.length) : '';
}

/** A masked stand-in that keeps only the value's shape. */
export function maskValue(value: unknown): string | boolean {
  if (typeof value === 'string') return maskText(value);
  if (typeof value === 'number') return '0'.repeat(String(Math.abs(Math.trunc(value))).length);
  if (Array.isArray(value)) return '[...]';
  if (typeof value === 'boolean') return value;
  if (value !== null && typeof value === 'object') return '{...}';
  return '';
}

/** A deep copy whose texts longer than `n` characters are cut to `n` and end in "...". */
export function truncateForLog<T>(value: T, n = 10): T {
  if (typeof value === 'string') return (value.length > n ? `${value.slice(0, n)}...` : value) as T;
  if (Array.isArray(value)) return value.map((v: unknown) => truncateForLog(v, n)) as T;
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, truncateForLog(v, n)])) as T;
  }
  return value;
}

export type LogContext = Record<string, unknown>;

/** How a failure of any kind travels as a log context. */
export function toLogContext(failure: unknown): LogContext {
  if (failure instanceof Error) return { error: failure };
  if (typeof failure === 'string') return { messageContext: { errorMessage: failure, error: { message: failure } } };
  if (failure !== null && typeof failure === 'object') return { messageContext: failure };
  return { messageContext: { error: { message: JSON.stringify(failure) ?? String(failure) } } };
}

const REDACTED_PATHS = [
  ['request', 'headers', 'authorization'],
  ['request', 'headers', 'cookie'],
  ['request', 'headers', 'x-api-key-id'],
  ['request', 'headers', 'x-api-key'],
  ['response', 'headers', 'set-cookie'],
  ['request', 'headers', 'x-cloudfront-secret'],
];

function redact(fields: LogContext): LogContext {
  const copy = structuredClone(fields);
  for (const path of REDACTED_PATHS) {
    let node: unknown = copy;
    for (const key of path.slice(0, -1)) node = node && typeof node === 'object' ? (node as Record<string, unknown>)[key] : undefined;
    const last = path[path.length - 1]!;
    if (node && typeof node === 'object' && last in node) (node as Record<string, unknown>)[last] = '[Redacted]';
  }
  return copy;
}

/** Lines that stay in the web view's console: "<LEVEL>: <message> - <fields as JSON>". */
export function consoleLine(level: string, message: string | undefined, fields: LogContext = {}): string {
  const json = JSON.stringify(redact(fields));
  return message ? `${level.toUpperCase()}: ${message} - ${json}` : `${level.toUpperCase()} - ${json}`;
}

export const consoleLogger = {
  debug: (message: string, fields?: LogContext) => console.debug(consoleLine('debug', message, fields)),
  info: (message: string, fields?: LogContext) => console.info(consoleLine('info', message, fields)),
  warn: (message: string, fields?: LogContext) => console.warn(consoleLine('warn', message, fields)),
  error: (message: string, fields?: LogContext) => console.error(consoleLine('error', message, fields)),
};
