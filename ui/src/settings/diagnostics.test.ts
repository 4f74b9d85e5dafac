import { describe, expect, it } from 'vitest';
import type { ExitReport, SupervisorEvent } from '../commands';
import {
  COPY_CACHE_KEY,
  EXPORT_RECOVERY_KEY,
  bytesOrNotAvailable,
  formatBytes,
  gpuLines,
  lastExitText,
  orchestratorPidText,
  rejectionReason,
  restoreMessage,
  restoreReason,
  supervisorText,
} from './diagnostics';

describe('hardware lines', () => {
  it('shows used and total memory in gigabytes with one decimal', () => {
    const gpu = { name: 'RTX', memory: { total: 16_000_000_000, used: 8_000_000_000, free: 0 } };
    expect(gpuLines({ gpuCount: 1, gpus: [gpu] })).toEqual(['RTX - Memory Usage: (8.0/16.0 GB)']);
  });
  it.each([
    [{ gpuCount: 2, gpus: [] }, 'Found 2 GPUs but no detailed information about them ⚠️'],
    [{ gpuCount: 0, gpus: [] }, 'No GPUs found'],
    [undefined, 'No GPUs found'],
  ])('%j reads %s', (hardware, line) => {
    expect(gpuLines(hardware)).toEqual([line]);
  });
});

describe('byte sizes', () => {
  it.each([
    [0, '0B'],
    [1023, '1023B'],
    [1024, '1KB'],
    [1536, '1.5KB'],
    [1024 * 1024 * 1.257, '1.26MB'],
    [1024 ** 3 * 2, '2GB'],
    [1024 * 1024 - 1, '1MB'],
    [1024 ** 5 * 3, '3PB'],
    [1024 ** 6, '1024PB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
  it.each([
    [undefined, 'N/A ⚠️'],
    [null, 'N/A ⚠️'],
    ['2048', '2KB'],
    ['lots', 'N/A ⚠️'],
  ])('%j as a health field reads %s', (value, text) => {
    expect(bytesOrNotAvailable(value)).toBe(text);
  });
});

describe('orchestrator process id', () => {
  it.each([
    ['4242', 4242, '4242'],
    ['4242', 4243, 'Expected 4242 but got 4243 ⚠️'],
    [undefined, 4242, 'N/A ⚠️'],
    ['4242', undefined, 'N/A ⚠️'],
  ])('metadata %j, health %j: %s', (meta, health, text) => {
    expect(orchestratorPidText(meta, health)).toBe(text);
  });
});

const event = (state: unknown) => ({ state, attempts: 0, lastExit: null }) as SupervisorEvent;

describe('supervisor texts', () => {
  it.each([
    [undefined, 'Not reported yet'],
    [event({ status: 'unmanaged' }), 'Not run by this app'],
    [event({ status: 'starting' }), 'Starting'],
    [event({ status: 'running', pid: 77 }), 'Running (PID 77)'],
    [event({ status: 'relaunching', attempt: 2, inSecs: 4, reason: 'crash' }), 'Restarting (attempt 2 of 3, in 4s)'],
    [event({ status: 'stopped', attempts: 3, relaunchEnabled: true }), 'Gave up after 3 restart(s)'],
    [event({ status: 'stopped', attempts: 0, relaunchEnabled: false }), 'Not restarting (switched off in the configuration)'],
    [event({ status: 'shuttingDown' }), 'Stopping'],
  ])('%j reads %s', (value, text) => {
    expect(supervisorText(value)).toBe(text);
  });

  const exit = (over: Partial<ExitReport>): ExitReport => ({
    pid: 1, exitCode: null, signal: null, uptimeSecs: 12, causedBy: null, description: 'Crashed', ...over,
  });
  it.each([
    [null, 'Nothing recorded'],
    [exit({ exitCode: 0 }), 'Crashed (code 0, up for 12s)'],
    [exit({ exitCode: 1, signal: 'SIGKILL' }), 'Crashed (code 1, up for 12s)'],
    [exit({ signal: 'SIGKILL' }), 'Crashed (signal SIGKILL, up for 12s)'],
    [exit({}), 'Crashed (no exit code, up for 12s)'],
  ])('last exit %j reads %s', (value, text) => {
    expect(lastExitText(value)).toBe(text);
  });
});

describe('key action reasons', () => {
  it.each([
    ['no_key', 'No cache key on this machine', 'No recovery key on this machine'],
    ['item_malformed', 'No cache key on this machine', 'No recovery key on this machine'],
    ['item_unreadable', 'No cache key on this machine', "Couldn't read the recovery key from the keychain. Unlock it and try again."],
    ['unexpected', "Couldn't copy the cache key. Try again.", "Couldn't copy the recovery key. Try again."],
  ])('%s: cache %s, recovery %s', (reason, cache, recovery) => {
    expect(COPY_CACHE_KEY.message(reason)).toBe(cache);
    expect(EXPORT_RECOVERY_KEY.message(reason)).toBe(recovery);
  });

  it.each([
    ['no_key', 'no_key'],
    ['', 'unexpected'],
    [new Error('no_key'), 'unexpected'],
    [undefined, 'unexpected'],
  ])('rejection %j has reason %s', (error, reason) => {
    expect(rejectionReason(error)).toBe(reason);
  });

  it.each([
    ['invalid_recovery_key', 'invalid_recovery_key', "That isn't a recovery key. Paste the whole key as it was exported (not the cache key, which starts 0x)."],
    ['key_id_mismatch', 'key_id_mismatch', "That key doesn't match the caches on this machine. Check it's this machine's recovery key."],
    ['key_id_record_unreadable', 'key_id_record_unreadable', "The record of which key the caches use can't be read, so the key can't be checked. Contact support."],
    ['item_unreadable', 'item_unreadable', "Couldn't read the keychain. Unlock it and try again."],
    ['write_failed', 'write_failed', "Couldn't restore the recovery key. Try again."],
    ['disk on fire', 'unexpected', "Couldn't restore the recovery key. Try again."],
    [{ code: 1 }, 'unexpected', "Couldn't restore the recovery key. Try again."],
  ])('restore rejection %j: reason %s', (error, reason, message) => {
    expect(restoreReason(error)).toBe(reason);
    expect(restoreMessage(restoreReason(error))).toBe(message);
  });
});
