import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { proxiedFetch, resetProxyCache, setAppVersion } from '../api/proxiedFetch';
import type { ExitReport, SupervisorEvent } from '../commands';
import { installPluginDoubles, type FakeHttpAnswer, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TEST_SETTINGS } from '../testing/fixtures';
import { headerOf } from '../testing/render';
import {
  COPY_CACHE_KEY,
  EXPORT_RECOVERY_KEY,
  bytesOrNotAvailable,
  diagnosticModelUrl,
  formatBytes,
  gpuLines,
  lastExitText,
  orchestratorPidText,
  rejectionReason,
  restoreMessage,
  restoreReason,
  runHuggingfaceDownloadTest,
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

describe('Hugging Face download test', () => {
  let plugins: PluginDoubles;
  beforeEach(() => {
    plugins = installPluginDoubles();
    resetProxyCache();
    setAppVersion('15.44.25');
    plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: 'http://proxy:3128', proxyUsername: null, proxyPassword: null, noProxy: null }));
  });
  afterEach(() => plugins.restore());

  const url = diagnosticModelUrl(TEST_SETTINGS.huggingFaceUrl, TEST_SETTINGS.huggingFaceTestModelRepository);
  const run = async (answer: FakeHttpAnswer) => {
    plugins.http.answer(() => answer);
    const log = { info: vi.fn(), warn: vi.fn() };
    const passed = await runHuggingfaceDownloadTest(proxiedFetch, url, log);
    return { passed, log };
  };
  const octets: [string, string][] = [['content-type', 'application/octet-stream']];
  const bad = 'Diagnostics - Huggingface returned bad response: ';

  it('asks for the test model file through the proxy with the product user agent', async () => {
    expect(url).toBe('https://hf.test/corvanta-test/diagnostic-model/resolve/main/pytorch_model.bin');
    const { passed, log } = await run({ status: 200, headers: octets, body: new Uint8Array([1, 2, 3, 4, 5]) });
    expect(passed).toBe(true);
    expect(log.info).toHaveBeenCalledWith('Downloading diagnostic Huggingface model');
    expect(log.warn).not.toHaveBeenCalled();
    const [request] = plugins.http.requests;
    expect(request!.method).toBe('GET');
    expect(request!.proxy).toEqual({ all: { url: 'http://proxy:3128' } });
    expect(headerOf(request!, 'user-agent')).toBe('Corvanta Desktop App 15.44.25');
    expect(headerOf(request!, 'authorization')).toBeUndefined();
    // The whole file was read.
    expect(plugins.http.cancelled).toEqual([]);
  });

  it.each<[string, FakeHttpAnswer, boolean, string | undefined]>([
    ['a 2xx model file', { status: 206, headers: [['Content-Type', 'Application/Octet-Stream; charset=binary']], body: 'x' }, true, undefined],
    ['a page in place of the file', { status: 200, headers: [['content-type', 'text/html']], body: '<html>Sign in</html>' }, false, `${bad}200 - <html>Sign in</html>`],
    ['a 2xx without a content type', { status: 200, body: 'weights' }, false, `${bad}200 - weights`],
    ['a missing file', { status: 404, headers: octets, body: 'Entry not found' }, false, `${bad}404 - Entry not found`],
    ['a refusal without a body', { status: 401 }, false, `${bad}401 - `],
    ['no connection', { error: 'error sending request for url' }, false, 'Diagnostics - Error connecting to Huggingface - error sending request for url'],
  ])('%s', async (_, answer, expected, warning) => {
    const { passed, log } = await run(answer);
    expect(passed).toBe(expected);
    if (warning === undefined) expect(log.warn).not.toHaveBeenCalled();
    else expect(log.warn.mock.calls).toEqual([[warning]]);
  });

  it('logs only the start of a long bad answer and leaves the rest unread', async () => {
    const { passed, log } = await run({ status: 200, headers: [['content-type', 'text/plain']], body: 'a'.repeat(20_000) });
    expect(passed).toBe(false);
    expect(log.warn.mock.calls).toEqual([[`${bad}200 - ${'a'.repeat(500)}...`]]);
    expect(plugins.http.cancelled).toHaveLength(1);
  });
});
