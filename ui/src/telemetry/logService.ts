// The log service adapter: records batched and posted, as a JSON array, to the configured
// intake through the program's HTTP plugin. Its own failures go to the console only, so that a
// broken intake can never feed the log back into itself.
import type { Fetcher } from '../api/proxiedFetch';

export interface LogServiceSettings {
  intakeUrl: string;
  service: string;
  env: string;
  version?: string;
}

export interface LogRecord {
  message: string;
  status: 'debug' | 'info' | 'warn' | 'error';
  date: number;
  [field: string]: unknown;
}

export interface LogService {
  send(record: LogRecord): void;
  flush(): Promise<void>;
}

export const BATCH_SIZE = 50;
export const FLUSH_INTERVAL_MS = 5_000;

export function createLogService(settings: LogServiceSettings, fetcher: Fetcher): LogService {
  let queue: LogRecord[] = [];
  let timer: ReturnType<typeof setTimeout> | undefined;
  let sending: Promise<void> = Promise.resolve();

  const flush = (): Promise<void> => {
    clearTimeout(timer);
    timer = undefined;
    if (queue.length === 0) return sending;
    const batch = queue.map((r) => ({ ...r, service: settings.service, env: settings.env, ...(settings.version ? { version: settings.version } : {}) }));
    queue = [];
    sending = sending
      .then(() => fetcher(settings.intakeUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(batch) }))
      .then((response) => {
        if (!response.ok) console.warn(`The log service refused ${batch.length} lines: HTTP ${response.status}`);
        return response.body?.cancel();
      })
      .catch((failure: unknown) => console.warn('The log service could not be reached', failure));
    return sending;
  };

  return {
    send(record) {
      queue.push(record);
      if (queue.length >= BATCH_SIZE) void flush();
      else timer ??= setTimeout(() => void flush(), FLUSH_INTERVAL_MS);
    },
    flush,
  };
}
