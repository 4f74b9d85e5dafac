// The Diagnostics tab's texts: hardware, process ids, byte sizes, the supervisor's state and the
// key actions' reasons; and the Hugging Face download test. Plain functions, so every table is
// tested without rendering.
import type { ExitReport, Hardware, SupervisorEvent } from '../commands';
import type { Fetcher } from '../api/proxiedFetch';
import { RELAUNCH_ATTEMPTS } from '../orchestrator/supervisor';
import { huggingFaceModelPage } from '../projects/createProject';
import { errorText, type logger } from '../telemetry/logger';
import { truncateForLog } from '../telemetry/masking';

const WARNING = '⚠️';

/** One line per GPU, or the fallback when the record has no details. */
export function gpuLines(hardware: Hardware | undefined): string[] {
  const gpus = hardware?.gpus ?? [];
  if (gpus.length > 0) {
    const gb = (bytes: number) => (bytes / 1_000_000_000).toFixed(1);
    return gpus.map((gpu) => `${gpu.name} - Memory Usage: (${gb(gpu.memory.used)}/${gb(gpu.memory.total)} GB)`);
  }
  const count = hardware?.gpuCount ?? 0;
  if (count) return [`Found ${count} GPUs but no detailed information about them ${WARNING}`];
  return ['No GPUs found'];
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];

/** Bytes in binary units: the largest unit not above the value, at most two decimals ("1.5KB"). */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return `${bytes}B`;
  let unit = 0;
  let value = bytes;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Rounding can reach the next unit (1023.999 KB reads 1024KB otherwise).
  let rounded = Math.round(value * 100) / 100;
  if (rounded >= 1024 && unit < UNITS.length - 1) {
    rounded = Math.round((rounded / 1024) * 100) / 100;
    unit += 1;
  }
  return `${rounded}${UNITS[unit]}`;
}

const present = (value: unknown): boolean => value !== undefined && value !== null && value !== '';

/** The orchestrator's pid as checked against the pid the program recorded when it started it. */
export function orchestratorPidText(metadataPid: unknown, healthPid: unknown): string {
  if (!present(metadataPid) || !present(healthPid)) return `N/A ${WARNING}`;
  const expected = String(metadataPid);
  const actual = String(healthPid);
  return expected === actual ? expected : `Expected ${expected} but got ${actual} ${WARNING}`;
}

export const orNotAvailable = (value: unknown): string => (present(value) ? String(value) : `N/A ${WARNING}`);

export const bytesOrNotAvailable = (value: unknown): string =>
  typeof value === 'number' ? formatBytes(value) : present(value) && !Number.isNaN(Number(value)) ? formatBytes(Number(value)) : `N/A ${WARNING}`;

export function supervisorText(event: SupervisorEvent | undefined): string {
  if (!event) return 'Not reported yet';
  const state = event.state;
  switch (state.status) {
    case 'unmanaged':
      return 'Not run by this app';
    case 'starting':
      return 'Starting';
    case 'running':
      return `Running (PID ${state.pid})`;
    case 'relaunching':
      return `Restarting (attempt ${state.attempt} of ${RELAUNCH_ATTEMPTS}, in ${state.inSecs}s)`;
    case 'stopped':
      return state.relaunchEnabled
        ? `Gave up after ${state.attempts} restart(s)`
        : 'Not restarting (switched off in the configuration)';
    case 'shuttingDown':
      return 'Stopping';
    default:
      return 'Not reported yet';
  }
}

export function lastExitText(exit: ExitReport | null | undefined): string {
  if (!exit) return 'Nothing recorded';
  const how =
    exit.exitCode !== null && exit.exitCode !== undefined
      ? `code ${exit.exitCode}`
      : exit.signal !== null && exit.signal !== undefined
        ? `signal ${exit.signal}`
        : 'no exit code';
  return `${exit.description} (${how}, up for ${exit.uptimeSecs}s)`;
}

export function orchestratorVersionText(migrating: boolean, version: string | undefined): string {
  if (migrating) return 'Encrypting local data…';
  return version ? `v${version}` : '';
}

/** The reason a native command's rejection carries: its text, else `unexpected`. */
export const rejectionReason = (error: unknown): string =>
  typeof error === 'string' && error !== '' ? error : 'unexpected';

export interface CopyAction {
  label: string;
  command: 'copy_cache_key' | 'export_recovery_key';
  flag: 'enableCopyCacheKey' | 'enableExportRecoveryKey';
  auditEvent: string;
  copiedLine: string;
  notCopiedLine: string;
  help: string;
  message(reason: string): string;
}

export const COPY_CACHE_KEY: CopyAction = {
  label: 'Copy cache key',
  command: 'copy_cache_key',
  flag: 'enableCopyCacheKey',
  auditEvent: 'desktop_cache_key_copy',
  copiedLine: 'Cache key copied',
  notCopiedLine: 'Cache key not copied',
  help: 'Paste it into DB Browser for SQLCipher as a raw key. It is cleared from the clipboard after a minute.',
  message: (reason) =>
    ['no_key', 'item_unreadable', 'item_malformed'].includes(reason)
      ? 'No cache key on this machine'
      : "Couldn't copy the cache key. Try again.",
};

export const EXPORT_RECOVERY_KEY: CopyAction = {
  label: 'Export recovery key',
  command: 'export_recovery_key',
  flag: 'enableExportRecoveryKey',
  auditEvent: 'desktop_recovery_key_export',
  copiedLine: 'Recovery key exported',
  notCopiedLine: 'Recovery key not exported',
  help: "The key that restores this machine's caches and EHR connection, for example after a keychain reset or on a new machine. Store it like a password, where your site keeps its secrets. It is cleared from the clipboard after a minute.",
  message: (reason) => {
    if (reason === 'no_key' || reason === 'item_malformed') return 'No recovery key on this machine';
    if (reason === 'item_unreadable') return "Couldn't read the recovery key from the keychain. Unlock it and try again.";
    return "Couldn't copy the recovery key. Try again.";
  },
};

export const RESTORE_AUDIT_EVENT = 'desktop_recovery_key_restore';
export const NO_CACHES_RECORDED = 'no_caches_recorded';
export const ALREADY_CURRENT = 'already_current';

const RESTORE_MESSAGES: Record<string, string> = {
  invalid_recovery_key:
    "That isn't a recovery key. Paste the whole key as it was exported (not the cache key, which starts 0x).",
  key_id_mismatch: "That key doesn't match the caches on this machine. Check it's this machine's recovery key.",
  key_id_record_unreadable:
    "The record of which key the caches use can't be read, so the key can't be checked. Contact support.",
  item_unreadable: "Couldn't read the keychain. Unlock it and try again.",
};

const RESTORE_REASONS = new Set([...Object.keys(RESTORE_MESSAGES), NO_CACHES_RECORDED, 'write_failed']);

/** A restore rejection's reason: one of the known texts, anything else `unexpected`. */
export const restoreReason = (error: unknown): string => {
  const reason = rejectionReason(error);
  return RESTORE_REASONS.has(reason) ? reason : 'unexpected';
};

export const restoreMessage = (reason: string): string =>
  RESTORE_MESSAGES[reason] ?? "Couldn't restore the recovery key. Try again.";

/** The small file of the platform's test model that the download test fetches. */
export const DIAGNOSTIC_MODEL_FILE = 'resolve/main/pytorch_model.bin';

/** The test model file's address: the Hugging Face host, the repository (each segment encoded), the file. */
export const diagnosticModelUrl = (host: string, repository: string): string =>
  `${huggingFaceModelPage(host, repository)}/${DIAGNOSTIC_MODEL_FILE}`;

/** The media type of a `content-type` header, without its parameters, in lower case. */
const mediaType = (header: string | null): string => (header ?? '').split(';')[0]!.trim().toLowerCase();

/** How much of a bad answer's body is read and logged (it may be a long page, or a whole file). */
const BODY_LOGGED = 500;

/** The text of a body's first `limit` bytes; the rest is not downloaded. */
async function bodyStart(response: Response, limit: number): Promise<string> {
  const reader = response.body?.getReader();
  if (!reader) return '';
  const chunks: Uint8Array[] = [];
  let length = 0;
  while (length < limit) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    length += value.length;
  }
  if (length >= limit) void reader.cancel().catch(() => undefined);
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return new TextDecoder().decode(bytes);
}

/**
 * The Hugging Face download test: GETs the test model file and answers whether it came as a
 * model file (2xx, `application/octet-stream`); every other outcome is logged as a warning.
 * Never throws.
 */
export async function runHuggingfaceDownloadTest(fetcher: Fetcher, url: string, log: Pick<typeof logger, 'info' | 'warn'>): Promise<boolean> {
  log.info('Downloading diagnostic Huggingface model');
  let status: number;
  let body: string;
  try {
    const response = await fetcher(url, { method: 'GET', headers: {} });
    status = response.status;
    if (response.ok && mediaType(response.headers.get('content-type')) === 'application/octet-stream') {
      // The whole file, so a connection that breaks off halfway fails the test.
      await response.arrayBuffer();
      return true;
    }
    body = await bodyStart(response, BODY_LOGGED + 1);
  } catch (error) {
    log.warn(`Diagnostics - Error connecting to Huggingface - ${errorText(error)}`);
    return false;
  }
  log.warn(`Diagnostics - Huggingface returned bad response: ${status} - ${truncateForLog(body, BODY_LOGGED)}`);
  return false;
}
