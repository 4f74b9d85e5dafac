import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { installKeychainDouble, LOCAL_DATA_FOLDER, type KeychainDouble } from '../testing/keychain';
import { FAKE_EHR_ORIGIN, installFakeEhr, type FakeEhr } from '../testing/fake-ehr';
import { headerOf } from '../testing/render';
import { LocalSecretStore } from '../secrets/secretStore';
import { StandaloneConnection } from './standalone';
import { answerEhrTokenRequest } from './tokenAnswer';
import { serializeToken, type DebugConfig, type StandaloneConfig } from './types';

let plugins: PluginDoubles;
let keychain: KeychainDouble;
let fake: FakeEhr;
let store: LocalSecretStore;
let scheduled: Record<string, unknown>[];

beforeEach(async () => {
  plugins = installPluginDoubles();
  keychain = installKeychainDouble(plugins);
  fake = await installFakeEhr(plugins);
  store = new LocalSecretStore();
  scheduled = [];
  plugins.bridge.handle('schedule_ehr_token_refresh', (args) => {
    scheduled.push(args.token as Record<string, unknown>);
    return `job-${scheduled.length}`;
  });
  plugins.bridge.handle('cancel_ehr_token_refresh', () => null);
  plugins.bridge.handle('check_when_job_next_runs', () => '2026-12-27T10:00:00Z');
});

afterEach(() => {
  vi.useRealTimers();
  plugins.restore();
});

type Profile = Parameters<FakeEhr['config']>[0];

function connect(profile: Profile, extra: Record<string, unknown> = {}, debug: DebugConfig = {}, developmentBuild = false) {
  const waiting: boolean[] = [];
  const updates: [unknown, boolean][] = [];
  const connection = new StandaloneConnection({
    config: fake.config(profile, extra) as StandaloneConfig,
    debug,
    hubUrl: `${FAKE_EHR_ORIGIN}/hub`,
    developmentBuild,
    setWaitingForUnlock: (w) => void waiting.push(w),
    updateDatasets: async (config, isPairing) => void updates.push([config, isPairing]),
    store,
  });
  return { connection, waiting, updates };
}

/** Opens the login, walks the browser's road and hands the app its link. */
async function login(connection: StandaloneConnection): Promise<URL> {
  await connection.getToken();
  const authorization = new URL(plugins.opened.at(-1)!);
  plugins.openLinks(await fake.browse(authorization.toString()));
  await connection.redirectHandled;
  return authorization;
}

const tokenRequests = () => fake.requests().filter((r) => r.url.endsWith('/token'));
const form = (request: { body: Uint8Array | null }) => new URLSearchParams(new TextDecoder().decode(request.body!));
const logText = () => plugins.logs.map((l) => l.message).join('\n');
const secretFile = (id: string) => plugins.textOf(`${LOCAL_DATA_FOLDER}/${id}`);

describe('login and code exchange', () => {
  it('logs in with PKCE, stores the token encrypted, schedules its refresh and updates the datasets', async () => {
    const { connection, updates } = connect('generic');
    const authorization = await login(connection);

    const q = authorization.searchParams;
    expect([...q.keys()]).toEqual(['aud', 'response_type', 'client_id', 'scope', 'redirect_uri', 'code_challenge', 'code_challenge_method', 'state']);
    expect(q.get('redirect_uri')).toBe(`${FAKE_EHR_ORIGIN}/hub/logged-in-ehr`);
    expect(q.get('code_challenge_method')).toBe('S256');

    const [exchange] = tokenRequests();
    expect([...form(exchange!).keys()]).toEqual(['client_id', 'grant_type', 'code', 'redirect_uri', 'code_verifier']);
    expect(headerOf(exchange!, 'authorization')).toBeUndefined();
    expect(exchange!.proxy).toBeNull();
    expect(headerOf(exchange!, 'user-agent')).toBeUndefined();

    const token = connection.getSnapshot().token!;
    expect(token.refreshToken).toMatch(/^ehr-rt-/);
    expect(connection.isConnected()).toBe(true);
    expect(connection.getSnapshot().loginError).toBeNull();
    const file = secretFile('smart-standalone')!;
    expect(file).not.toContain(token.accessToken);
    expect(JSON.parse(await store.readSecret('smart-standalone') ?? '{}')).toMatchObject({ accessToken: token.accessToken, expiresAt: token.expiresAt.toISOString() });
    expect(scheduled).toEqual([{ accessToken: token.accessToken, refreshToken: token.refreshToken, expiresAt: token.expiresAt.toISOString() }]);
    expect(updates).toEqual([[expect.objectContaining({ provider: 'generic r4' }), false]]);
  });

  it('sends AdvancedMD no PKCE fields and a Basic header, and its refresh no client_id', async () => {
    const { connection } = connect('advancedmd');
    const authorization = await login(connection);
    expect(authorization.searchParams.has('code_challenge')).toBe(false);
    expect(authorization.searchParams.has('code_challenge_method')).toBe(false);

    const basic = `Basic ${btoa('ehr-client:ehr-secret')}`;
    const [exchange] = tokenRequests();
    expect(form(exchange!).has('code_verifier')).toBe(false);
    expect(headerOf(exchange!, 'authorization')).toBe(basic);
    expect(connection.isConnected()).toBe(true);

    const refreshed = await connection.handleTokenRefreshEvent();
    expect(refreshed).toMatchObject({ ok: true });
    const refresh = tokenRequests()[1]!;
    expect([...form(refresh).keys()]).toEqual(['grant_type', 'refresh_token']);
    expect(headerOf(refresh, 'authorization')).toBe(basic);
    expect(fake.own.refused).toEqual([]);
    expect(logText()).toContain('Using authorization header in token request for AdvancedMD');
  });

  it('takes a fresh state for every login and refuses a link that does not carry it', async () => {
    const { connection } = connect('advancedmd');
    await connection.getToken();
    const first = new URL(plugins.opened.at(-1)!).searchParams.get('state');
    await connection.getToken();
    const second = new URL(plugins.opened.at(-1)!);
    expect(second.searchParams.get('state')).not.toBe(first);

    // A crafted link with a code of its own during the login (no PKCE to stop it).
    plugins.openLinks(`corvanta-app://smart-standalone?code=stolen&state=${first}`);
    await connection.redirectHandled;
    expect(tokenRequests()).toEqual([]);
    expect(connection.getSnapshot()).toMatchObject({ token: null, loginError: 'Synchronization failed. Please try again.' });

    // The login stopped listening: the real redirect arriving now is not taken either.
    plugins.openLinks(await fake.browse(second.toString()));
    await connection.redirectHandled;
    expect(tokenRequests()).toEqual([]);

    const log = logText();
    expect(log).toContain('OAuth state mismatch');
    expect(log).not.toContain(String(first));
    expect(log).not.toContain(String(second.searchParams.get('state')));
    expect(log).toContain(`Opening browser on login page: ${FAKE_EHR_ORIGIN}/ehr/advancedmd/authorize\n`);
  });

  it('ignores links of other kinds while waiting and logs them without their query', async () => {
    const { connection } = connect('generic');
    await connection.getToken();
    plugins.openLinks('corvanta-app://projects/7?secret=1');
    await connection.redirectHandled;
    expect(logText()).toContain('Received deeplink event: corvanta-app://projects/7');
    expect(logText()).not.toContain('secret=1');
    plugins.openLinks(await fake.browse(plugins.opened.at(-1)!));
    await connection.redirectHandled;
    expect(connection.isConnected()).toBe(true);
  });

  it('returns through the loopback listener in development builds', async () => {
    plugins.bridge.handle('start_local_oauth_server', () => 29208);
    plugins.bridge.handle('stop_local_oauth_server', () => null);
    const { connection } = connect('generic', {}, {}, true);
    await connection.getToken();
    expect(plugins.bridge.calls.find((c) => c.command === 'start_local_oauth_server')?.args).toEqual({ redirectPath: 'logged-in-ehr' });
    const authorization = new URL(plugins.opened.at(-1)!);
    expect(authorization.searchParams.get('redirect_uri')).toBe('http://localhost:29208');
    const back = new URL(await fake.redirectOf(authorization.toString()));
    plugins.bridge.emit('oauth_redirect_uri', `/${back.search}`);
    await connection.redirectHandled;
    expect(plugins.bridge.calls.map((c) => c.command)).toContain('stop_local_oauth_server');
    expect(form(tokenRequests()[0]!).get('redirect_uri')).toBe('http://localhost:29208');
    expect(connection.isConnected()).toBe(true);
  });

  it('sets the vendor text for an access_denied redirect with its description', async () => {
    fake.own.settings.authorizeError = 'access_denied';
    fake.own.settings.authorizeErrorDescription = 'User said no';
    const { connection } = connect('generic', { name: 'Clinic EHR' });
    await login(connection);
    expect(connection.getSnapshot().loginError).toBe(
      'Clinic EHR reported that your credentials were incorrect or that you do not have permission to link Clinic EHR to Corvanta. If the issue persists, please contact Corvanta. Description: User said no',
    );
    expect(tokenRequests()).toEqual([]);
    expect(logText()).toContain('Error linking to EHR. Received params: {"error":"access_denied","error_description":"User said no"}');
  });

  it.each([
    ['no expires_in', { access_token: 'at-1', token_type: 'Bearer' }],
    ['a zero expires_in', { access_token: 'at-1', expires_in: 0 }],
    ['a blank access token', { access_token: '  ', expires_in: 3600 }],
  ])('rejects a token answer with %s as unexpected, storing nothing', async (_, answer) => {
    plugins.http.answer(() => ({ status: 200, headers: [['content-type', 'application/json']], body: JSON.stringify(answer) }));
    const { connection } = connect('generic');
    await connection.getToken();
    const link = `corvanta-app://smart-standalone?code=c&state=${new URL(plugins.opened.at(-1)!).searchParams.get('state')}`;
    plugins.openLinks(link);
    await connection.redirectHandled;
    expect(connection.getSnapshot()).toEqual({ token: null, loginError: 'Unexpected response from Generic EHR' });
    expect(scheduled).toEqual([]);
    expect(secretFile('smart-standalone')).toBeUndefined();
    expect(logText()).not.toContain('at-1');
  });

  it('reads the vendor text from an error answer of the token endpoint and logs the answer redacted', async () => {
    fake.own.settings.tokenError = 'invalid_scope';
    const { connection } = connect('generic');
    await login(connection);
    expect(connection.getSnapshot().loginError).toBe(
      'Generic EHR reported that certain data categories were unavailable, please consult with Corvanta to resolve this issue. Description: scripted token error',
    );
    expect(logText()).toContain('Error found in token API call response: {"error":"invalid_scope","error_description":"scripted token error"}');
  });

  it('keeps a blank refresh token as none and, without a registration road, says the session will not renew', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: new Date('2026-12-27T09:00:00Z') });
    fake.own.settings.refreshToken = 'blank';
    const { connection } = connect('generic');
    await login(connection);
    const { token, loginError } = connection.getSnapshot();
    expect(token?.refreshToken).toBeNull();
    expect(loginError).toMatch(/^Your Generic EHR connection was successful, but we were unable to establish a session that renews automatically\. This session will expire on 27 Dec at \d\d:00\. Corvanta has been alerted to this issue\.$/);
  });

  it('masks the code, the verifier, the authorization and a client_secret in the debug log, the extras last', async () => {
    const debug: DebugConfig = { debugLogging: true, additionalSearchParams: { client_secret: 'shh-secret', audience: 'x' }, additionalHeaders: { 'X-Trace': 'on' } };
    const { connection } = connect('nextech', {}, debug);
    await login(connection);
    const [exchange] = tokenRequests();
    expect([...form(exchange!).keys()]).toEqual(['client_id', 'grant_type', 'code', 'redirect_uri', 'code_verifier', 'client_secret', 'audience']);
    expect(exchange!.headers.map(([n]) => n.toLowerCase()).filter((n) => n !== 'origin')).toEqual(['content-type', 'authorization', 'x-trace']);
    const line = plugins.logs.find((l) => l.message.startsWith('EHR Token requested with body'))!.message;
    const sent = form(exchange!);
    for (const secret of [sent.get('code')!, sent.get('code_verifier')!, 'shh-secret', headerOf(exchange!, 'authorization')!]) expect(line).not.toContain(secret);
    expect(line).toContain('"audience":"x"');
    const token = connection.getSnapshot().token!;
    expect(logText()).not.toContain(token.accessToken);
    expect(logText()).not.toContain(token.refreshToken!);
  });
});

describe('refresh', () => {
  async function storedToken(token: { accessToken: string; refreshToken: string | null; expiresAt: Date }) {
    await store.storeSecret('smart-standalone', serializeToken(token));
  }

  it('keeps the old refresh token when the answer brings none', async () => {
    const { connection } = connect('generic');
    await login(connection);
    const old = connection.getSnapshot().token!.refreshToken;
    fake.own.settings.refreshToken = 'none';
    expect(await connection.handleTokenRefreshEvent()).toMatchObject({ ok: true });
    expect(connection.getSnapshot().token!.refreshToken).toBe(old);
    expect(logText()).toContain('EHR token response missing refresh_token; will reuse existing refresh token for next refresh');
  });

  it('answers an expired token without a refresh token with "EHR token refresh failed"', async () => {
    const { connection } = connect('generic');
    await storedToken({ accessToken: 'old-at', refreshToken: null, expiresAt: new Date(Date.now() - 1000) });
    await connection.load();
    expect(connection.isConnected()).toBe(false);
    const answer = await answerEhrTokenRequest({ currentToken: connection.currentToken, scheduledJobId: connection.scheduledJobId, refresh: () => connection.handleTokenRefreshEvent() });
    expect(answer).toEqual({ error: 'EHR token refresh failed', errorType: 'ehr_error' });
    expect(tokenRequests()).toEqual([]);
  });

  it('refreshes an expired token before answering the orchestrator', async () => {
    const { connection } = connect('generic');
    await login(connection);
    vi.useFakeTimers({ toFake: ['Date'], now: Date.now() + 3_601_000 });
    const answer = await answerEhrTokenRequest({ currentToken: connection.currentToken, scheduledJobId: connection.scheduledJobId, refresh: () => connection.handleTokenRefreshEvent() });
    const token = connection.getSnapshot().token!;
    expect(answer).toEqual({ token: token.accessToken, expiry: token.expiresAt.toISOString() });
    expect(token.expiresAt.getTime()).toBeGreaterThan(Date.now());
    expect(logText()).not.toContain(token.accessToken);
  });

  it.each([
    ['a refused refresh token', { status: 400, body: { error: 'invalid_grant', error_description: 'gone' } }, { error: 'gone', errorType: 'ehr_error' }],
    ['a refusal without text', { status: 503, statusText: 'Service Unavailable', body: {} }, { error: 'EHR token refresh failed (503 Service Unavailable)', errorType: 'ehr_error' }],
    ['an unreadable 2xx body', { status: 200, statusText: 'OK', body: '<html>' }, { error: 'Failed to parse EHR token response (200 OK) as JSON', errorType: 'internal_error' }],
    ['an unreadable error body', { status: 502, statusText: 'Bad Gateway', body: '<html>' }, { error: 'Failed to parse EHR token response (502 Bad Gateway) as JSON', errorType: 'ehr_error' }],
    ['no expires_in', { status: 200, body: { access_token: 'x' } }, { error: 'Unexpected EHR token response: missing access_token or expires_in', errorType: 'internal_error' }],
    ['no answer', { error: 'connection refused' }, { error: 'connection refused', errorType: 'network_error' }],
  ])('answers %s as a failure and keeps the token', async (_, scripted, expected) => {
    const { connection } = connect('generic');
    await storedToken({ accessToken: 'old-at', refreshToken: 'old-rt', expiresAt: new Date(Date.now() + 60_000) });
    await connection.load();
    const s = scripted as { status?: number; statusText?: string; body?: unknown; error?: string };
    plugins.http.answer(() =>
      s.error ? { error: s.error } : { status: s.status, statusText: s.statusText, body: typeof s.body === 'string' ? s.body : JSON.stringify(s.body) },
    );
    expect(await connection.handleTokenRefreshEvent()).toEqual({ ok: false, ...expected });
    expect(connection.getSnapshot().token!.accessToken).toBe('old-at');
    expect(connection.getSnapshot().loginError).toBe(expected.error);
  });

  it('shares one refresh between a scheduled refresh and a token request arriving together', async () => {
    const { connection } = connect('generic');
    await login(connection);
    const [first, second] = await Promise.all([connection.handleTokenRefreshEvent(), connection.handleTokenRefreshEvent()]);
    expect(first).toMatchObject({ ok: true });
    expect(second).toBe(first);
    expect(fake.own.grants.filter((g) => g.grant === 'refresh_token')).toEqual([{ profile: 'generic', grant: 'refresh_token', ok: true }]);
    expect(connection.getSnapshot().loginError).toBeNull();
  });

  it('tells a refresh event without a token that the connection is lost', async () => {
    const { connection } = connect('generic');
    expect(await connection.handleTokenRefreshEvent()).toBeUndefined();
    expect(connection.getSnapshot().loginError).toBe('EHR connection has been lost, please reconnect.');
  });
});

describe('Epic dynamic client registration', () => {
  it('registers at login, mints tokens by the jwt-bearer grant and forgets a refused registration', async () => {
    fake.own.settings.refreshToken = 'none';
    const { connection } = connect('epic');
    await login(connection);
    expect(connection.getSnapshot().loginError).toBeNull();
    const [registration] = fake.own.registrations.values();
    expect(registration!.softwareId).toBe('ehr-client');
    const stored = JSON.parse((await store.readSecret('smart-standalone-epic-dcr'))!) as { clientId: string; kid: string };
    expect(fake.own.registrations.has(stored.clientId)).toBe(true);
    expect(registration!.keys[0]).toMatchObject({ kid: stored.kid, kty: 'RSA' });
    expect(registration!.keys[0]).not.toHaveProperty('d');

    const before = connection.getSnapshot().token!;
    const minted = await connection.handleTokenRefreshEvent();
    expect(minted).toMatchObject({ ok: true, token: { refreshToken: null } });
    expect(fake.own.grants.at(-1)).toEqual({ profile: 'epic', grant: 'jwt-bearer', ok: true });
    const mint = tokenRequests().at(-1)!;
    expect([...form(mint).keys()]).toEqual(['grant_type', 'client_id', 'assertion']);
    const claims = JSON.parse(atob(form(mint).get('assertion')!.split('.')[1]!.replace(/-/g, '+').replace(/_/g, '/'))) as Record<string, number>;
    expect(claims.exp! - claims.iat!).toBe(240);
    expect(connection.getSnapshot().token!.accessToken).not.toBe(before.accessToken);
    expect(scheduled).toHaveLength(2);

    // The EHR no longer knows the client: the registration goes, the next login registers again.
    fake.own.registrations.clear();
    expect(await connection.handleTokenRefreshEvent()).toMatchObject({ ok: false, errorType: 'ehr_error' });
    expect(await store.readSecretWithState('smart-standalone-epic-dcr')).toEqual({ stored: false });
    expect(connection.getSnapshot().loginError).toBe('Your Epic connection is no longer valid. Please reconnect.');
  });

  it('counts a stored registration as renewable when the token has no refresh token', async () => {
    fake.own.settings.refreshToken = 'blank';
    const { connection } = connect('epic');
    await login(connection);
    const registered = fake.own.registrations.size;
    const second = connect('epic').connection;
    await login(second);
    expect(second.getSnapshot().loginError).toBeNull();
    expect(fake.own.registrations.size).toBe(registered);
  });

  it('says the session will not renew when the registration fails, and retries it at refresh time', async () => {
    fake.own.settings.refreshToken = 'none';
    fake.own.settings.registrationStatus = 500;
    const { connection } = connect('epic');
    await login(connection);
    expect(connection.getSnapshot().loginError).toMatch(/^Your Epic connection was successful, but we were unable to establish a session that renews automatically/);
    expect(logText()).toContain('Epic dynamic client registration failed');
    expect(await store.readSecretWithState('smart-standalone-epic-dcr')).toEqual({ stored: false });

    // At the next refresh the registration is tried again with the current token, and works.
    fake.own.settings.registrationStatus = 200;
    expect(await connection.handleTokenRefreshEvent()).toMatchObject({ ok: true });
    expect(logText()).toContain('No Epic dynamic client registration found at refresh time; retrying registration with the current access token');
    expect(fake.own.grants.at(-1)).toEqual({ profile: 'epic', grant: 'jwt-bearer', ok: true });
    expect(connection.getSnapshot().loginError).toBeNull();
  });

  it('re-registers when the stored record fails its check', async () => {
    await store.storeSecret('smart-standalone-epic-dcr', JSON.stringify({ clientId: '', kid: 'k', publicKey: {}, privateKey: {} }));
    fake.own.settings.refreshToken = 'none';
    const { connection } = connect('epic');
    await login(connection);
    expect(logText()).toContain('Stored Epic dynamic client registration failed validation, will re-register');
    expect(fake.own.registrations.size).toBe(1);
    expect(connection.getSnapshot().loginError).toBeNull();
  });
});

describe('locked secrets', () => {
  it('waits for an unlock, then loads the stored token and schedules it', async () => {
    const { connection, waiting } = connect('generic');
    await store.storeSecret('smart-standalone', serializeToken({ accessToken: 'kept', refreshToken: 'rt', expiresAt: new Date(Date.now() + 600_000) }));
    keychain.key = null;
    await connection.load();
    expect(waiting).toEqual([true]);
    expect(connection.currentToken).toBeNull();
    expect(logText()).toContain('Secrets are locked, waiting for an unlock');

    keychain.key = (await import('../testing/fixtures')).TEST_MASTER_KEY;
    await connection.load();
    expect(waiting).toEqual([true, false]);
    expect(connection.currentToken?.accessToken).toBe('kept');
    expect(scheduled).toHaveLength(1);
  });

  it('lets an Epic refresh wait for the unlock and runs it after', async () => {
    fake.own.settings.refreshToken = 'none';
    const { connection } = connect('epic');
    await login(connection);
    const minted = fake.own.grants.length;
    keychain.key = null;
    // Without the registration the refresh falls back to the refresh token, which there is not.
    expect(await connection.handleTokenRefreshEvent()).toMatchObject({ ok: false, error: 'No refresh token or dynamic client registration available' });
    keychain.key = (await import('../testing/fixtures')).TEST_MASTER_KEY;
    await connection.load();
    expect(fake.own.grants.slice(minted)).toEqual([{ profile: 'epic', grant: 'jwt-bearer', ok: true }]);
  });
});

describe('disconnect', () => {
  it('cancels the refresh, deletes the secret and drops the token', async () => {
    const { connection } = connect('generic');
    await login(connection);
    await connection.disconnect();
    expect(plugins.bridge.calls.map((c) => c.command)).toContain('cancel_ehr_token_refresh');
    expect(connection.getSnapshot()).toEqual({ token: null, loginError: null });
    expect(connection.scheduledJobId).toBeNull();
    expect(await store.readSecretWithState('smart-standalone')).toEqual({ stored: false });
  });
});
