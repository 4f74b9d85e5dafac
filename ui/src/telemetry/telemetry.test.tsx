import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, waitFor } from '@testing-library/react';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { resetProxyCache } from '../api/proxiedFetch';
import { Logger, nativeLine } from './logger';
import { drainKeyEvents, KEY_EVENTS_RECORDED, startKeyEventAudit } from './keyEvents';
import { createFlagClient, deviceKey, FeatureFlagsProvider, FeatureFlagUserContext, useFlags, type FlagClient } from './flags';
import { consoleLine, maskText, maskValue, toLogContext, truncateForLog } from './masking';
import { TEST_SETTINGS } from '../testing/fixtures';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
  resetProxyCache();
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  plugins.bridge.handle('get_orchestrator_uuid', () => ({ uuid: 'launch-1' }));
  plugins.http.answer(() => ({ status: 202, body: '' }));
});
afterEach(() => plugins.restore());

const intake = () =>
  plugins.http.requests
    .filter((r) => r.url === TEST_SETTINGS.logIntakeUrl)
    .flatMap((r) => JSON.parse(new TextDecoder().decode(r.body!)) as Record<string, unknown>[]);

describe('logger', () => {
  it('starts with the global context and sends lines to the intake and the application log', async () => {
    const logger = new Logger();
    logger.info('before start');
    await logger.init(TEST_SETTINGS);
    logger.setUsername('ada');
    logger.warn('Something odd', { count: 2 });
    await logger.flush();
    const lines = intake();
    expect(lines.map((l) => l.message)).toEqual(['before start', 'Datadog logger configured', 'Something odd']);
    expect(lines[2]).toMatchObject({
      status: 'warn',
      count: 2,
      hostname: 'test-host',
      launch_id: 'launch-1',
      desktop_app_version: '15.44.25',
      os: 'linux',
      os_version: '12',
      arch: 'x86_64',
      username: 'ada',
      service: 'desktop',
      env: 'production',
      version: '15.44.25',
    });
    expect(lines[0]).not.toHaveProperty('username');
    expect(plugins.logs).toContainEqual({ level: 4, message: 'Something odd: {"count":2}' });
  });

  it('with the host name unreadable carries no hostname and warns once', async () => {
    plugins.bridge.handle('plugin:os|hostname', () => {
      throw 'no host name';
    });
    const logger = new Logger();
    await logger.init(TEST_SETTINGS);
    logger.info('x');
    await logger.flush();
    const warnings = intake().filter((l) => String(l.message).startsWith('Could not read the hostname'));
    expect(warnings).toHaveLength(1);
    expect(warnings[0]!.message).toBe("Could not read the hostname, so Datadog logs won't carry it: no host name");
    expect(intake().every((l) => !('hostname' in l))).toBe(true);
  });

  it('asks the program for its whole context in one round: no question waits for an answer', async () => {
    let answerVersion: (version: string) => void = () => undefined;
    plugins.bridge.handle('plugin:app|version', () => new Promise<string>((resolve) => (answerVersion = resolve)));
    const logger = new Logger();
    const started = logger.init(TEST_SETTINGS);
    await waitFor(() => expect(plugins.bridge.calls.map((c) => c.command)).toContain('plugin:os|arch'));
    const asked = plugins.bridge.calls.map((c) => c.command);
    for (const command of ['plugin:app|version', 'plugin:os|hostname', 'get_orchestrator_uuid', 'plugin:os|platform', 'plugin:os|version'])
      expect(asked).toContain(command);
    expect(logger.started).toBe(false);
    answerVersion('15.44.25');
    await started;
    expect(logger.started).toBe(true);
  });

  it.each([
    [['m'], 'm'],
    [['m', { a: 1 }], 'm: {"a":1}'],
    [['m', { a: 1 }, new Error('bad')], 'm: bad'],
    [['m', undefined, 'text failure'], 'm: text failure'],
  ] as const)('native line of %j is %j', (args, line) => expect(nativeLine(...(args as unknown as [string]))).toBe(line));
});

describe('masking helpers', () => {
  it('mask and cut values', () => {
    expect(maskText('secret')).toBe('******');
    expect(maskText('')).toBe('');
    expect([maskValue('ab'), maskValue(1234), maskValue([1]), maskValue({ a: 1 }), maskValue(true), maskValue(null)]).toEqual(['**', '0000', '[...]', '{...}', true, '']);
    expect(truncateForLog({ a: 'abcdefghijkl', b: ['xyz', 'abcdefghijklmnop'], n: 5 })).toEqual({ a: 'abcdefghij...', b: ['xyz', 'abcdefghij...'], n: 5 });
    expect(toLogContext('bad')).toEqual({ messageContext: { errorMessage: 'bad', error: { message: 'bad' } } });
    expect(toLogContext(42)).toEqual({ messageContext: { error: { message: '42' } } });
  });

  it('console lines redact credentials', () => {
    const line = consoleLine('info', 'req', { request: { headers: { authorization: 'Bearer x', cookie: 'c', accept: 'a' } } });
    expect(line).toBe('INFO: req - {"request":{"headers":{"authorization":"[Redacted]","cookie":"[Redacted]","accept":"a"}}}');
    expect(consoleLine('warn', undefined, {})).toBe('WARN - {}');
  });
});

describe('key-event audit', () => {
  it('logs a failed event as a warning and the others as info, once each', async () => {
    const log = { info: vi.fn(), warn: vi.fn() };
    const batches = [
      [
        { action: 'create_key', outcome: 'created', reason: null },
        { action: 'trust_orchestrator', outcome: 'failed', reason: 'denied' },
      ],
      [],
    ];
    plugins.bridge.handle('take_key_events', () => batches.shift() ?? []);
    await startKeyEventAudit(log);
    plugins.bridge.emit(KEY_EVENTS_RECORDED, null);
    await waitFor(() => expect(batches).toHaveLength(0));
    expect(log.info).toHaveBeenCalledExactlyOnceWith('Encryption key at startup', { event: 'desktop_encryption_key', action: 'create_key', outcome: 'created', reason: null });
    expect(log.warn).toHaveBeenCalledExactlyOnceWith('Encryption key at startup', {
      event: 'desktop_encryption_key',
      action: 'trust_orchestrator',
      outcome: 'failed',
      reason: 'denied',
    });
  });

  it('a rejected drain logs a warning with the error kind', async () => {
    const log = { info: vi.fn(), warn: vi.fn() };
    plugins.bridge.handle('take_key_events', () => {
      throw new TypeError('gone');
    });
    await drainKeyEvents(log);
    expect(log.warn).toHaveBeenCalledWith('Encryption key at startup', { event: 'desktop_encryption_key', error: { kind: 'TypeError' } });
  });
});

describe('feature flags', () => {
  it('the client asks the flag service for the context and reads the values', async () => {
    plugins.http.answer(() => ({ status: 200, body: '{"enableDeveloperPanel":{"value":true,"variation":1}}' }));
    const client = createFlagClient(TEST_SETTINGS.featureFlagsUrl);
    const flags = await client.identify({ kind: 'multi', user: { kind: 'user', key: 'u' }, device: { kind: 'device', key: 'install|x' } });
    expect(flags).toEqual({ enableDeveloperPanel: true });
    const url = plugins.http.requests[0]!.url;
    expect(url.startsWith(`${TEST_SETTINGS.featureFlagsUrl}/contexts/`)).toBe(true);
    const encoded = url.split('/').pop()!.replace(/-/g, '+').replace(/_/g, '/');
    expect(JSON.parse(atob(encoded))).toMatchObject({ user: { key: 'u' } });
  });

  it('device keys', () => {
    expect(deviceKey('abc')).toBe('install|abc');
    expect(deviceKey(undefined, () => 'r')).toBe('random|r');
  });

  it.each([
    [true, true],
    ['true', false],
    [undefined, false],
  ])('enableCacheEncryption %j forwards enabled %j once identified', async (value, enabled) => {
    const identify = vi.fn<FlagClient['identify']>(async () => ({ enableCacheEncryption: value, other: 1 }));
    const forwarded: unknown[] = [];
    plugins.bridge.handle('set_cache_encryption_flag', (a) => void forwarded.push(a.enabled));
    let seen = {};
    function Probe() {
      seen = useFlags();
      return null;
    }
    render(
      <FeatureFlagsProvider client={{ identify }}>
        <FeatureFlagUserContext user={{ username: 'ada', email: 'ada@x.test', sub: 'auth|1', userAgent: 'UA', installationUuid: 'inst-1' }}>
          <Probe />
        </FeatureFlagUserContext>
      </FeatureFlagsProvider>,
    );
    await waitFor(() => expect(forwarded).toEqual([enabled]));
    expect(seen).toMatchObject({ other: 1 });
    expect(identify.mock.calls[0]![0]).toMatchObject({ user: { kind: 'user', key: 'auth|1', name: 'ada', email: 'ada@x.test' }, device: { key: 'install|inst-1' } });
  });

  it('does not identify before the user is complete', async () => {
    const identify = vi.fn<FlagClient['identify']>(async () => ({}));
    render(
      <FeatureFlagsProvider client={{ identify }}>
        <FeatureFlagUserContext user={{ username: 'ada', sub: 'auth|1', userAgent: 'UA' }}>{null}</FeatureFlagUserContext>
      </FeatureFlagsProvider>,
    );
    await new Promise((r) => setTimeout(r, 10));
    expect(identify).not.toHaveBeenCalled();
  });
});
