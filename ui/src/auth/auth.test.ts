import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { resetProxyCache } from '../api/proxiedFetch';
import { TEST_MASTER_KEY, TEST_SETTINGS } from '../testing/fixtures';
import { installIdentityDouble, jwt, type IdentityDouble } from '../testing/identity-double';
import { cacheKeys, decodeEntry, sessionFrom, STORAGE_EVENT, TokenCache } from './tokenCache';
import { createStoreVault, memoryVault, VAULT_KEY, VAULT_STORE } from './vault';
import { IdentityClient, IdentityTimeoutError } from './identity';
import { TokenRefresher } from './refresh';
import { normaliseLoginLink } from './loginDeeplink';
import { linkConnection, needsLink, resetFirstCalls } from './firstCalls';

const NS = TEST_SETTINGS.identity.claimNamespace;
const keys = cacheKeys(TEST_SETTINGS.identity.clientId, TEST_SETTINGS.identity.audience);
let plugins: PluginDoubles;

beforeEach(() => {
  plugins = installPluginDoubles();
  resetProxyCache();
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  plugins.bridge.handle('get_encryption_key', () => TEST_MASTER_KEY);
});
afterEach(() => {
  vi.useRealTimers();
  plugins.restore();
});

const logLines = () => plugins.logs.map((l) => l.message);
const access = (exp: number, sub = 'auth0|u') => jwt({ sub, exp, [`${NS}username`]: 'ada' });
const entry = (exp: number) => ({
  body: { access_token: access(exp), refresh_token: 'r1', scope: 's', expires_in: 60, token_type: 'Bearer', audience: 'a', client_id: 'c' },
  expiresAt: exp,
});

describe('token cache', () => {
  it('announces writes of the main entry and checks keys and shapes', () => {
    const cache = new TokenCache(keys, NS, memoryVault());
    const events: unknown[] = [];
    const listener = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener(STORAGE_EVENT, listener);
    cache.set(keys.main, entry(2_000_000_000));
    cache.set(keys.main, { body: { access_token: 'x' }, expiresAt: 1 });
    cache.set('@@corvanta-identity@@::other', { a: 1 });
    window.removeEventListener(STORAGE_EVENT, listener);
    expect(events).toHaveLength(2);
    expect(logLines().some((l) => l.startsWith('Found unexpected shape in Auth0 cache: '))).toBe(true);
    expect(logLines()).toContain(`Expected Auth0 localStorage to use key '${keys.main}' but it's using @@corvanta-identity@@::other`);
    expect(cache.get(keys.main)).toEqual({ body: { access_token: 'x' }, expiresAt: 1 });
  });

  it.each([
    [{ body: { access_token: 'a.b' } }, 'Could not split access token in 3 parts, only in 2'],
    [{ body: { access_token: 'a.%%%.c' } }, 'Could not decode access token'],
  ])('decodes %j as no tokens and logs %j', (value, line) => {
    expect(decodeEntry(value)).toEqual({ kind: 'none' });
    expect(logLines()).toContain(line);
  });

  it('reads sessions from the access token claims', () => {
    const token = jwt({ sub: 'auth0|1', exp: 2_000_000_000, [`${NS}user-id`]: 'u-1', [`${NS}username`]: 'ada' });
    const session = sessionFrom(decodeEntry({ body: { access_token: token, decodedToken: { claims: { email: 'a@x' } } } }), NS, 0);
    expect(session).toEqual({ token, sub: 'u-1', userId: 'u-1', auth0UserId: 'auth0|1', username: 'ada', exp: new Date(2_000_000_000_000), email: 'a@x', refreshTokenLoading: false });
    expect(decodeEntry({ body: { refresh_token: 'r' }, expiresAt: 5 })).toEqual({ kind: 'refresh', refreshToken: 'r', expiresAt: 5 });
  });
});

describe('vault', () => {
  it('keeps the cache sealed in the program store and never in web storage', async () => {
    const vault = createStoreVault();
    await vault.save({ [keys.main]: JSON.stringify(entry(5)) });
    const stored = plugins.stores.get(VAULT_STORE)?.[VAULT_KEY] as { encrypted: number[]; iv: number[] };
    expect(stored.iv).toHaveLength(12);
    expect(JSON.stringify(stored)).not.toContain('r1');
    expect(await createStoreVault().load()).toEqual({ [keys.main]: JSON.stringify(entry(5)) });
    expect(localStorage.length).toBe(0);
    await vault.save({});
    expect(plugins.stores.get(VAULT_STORE)).toEqual({});
  });

  it('keeps nothing without a key, and reads nothing under another key', async () => {
    const vault = createStoreVault();
    await vault.save({ a: '1' });
    plugins.bridge.handle('get_encryption_key', () => JSON.stringify({ kty: 'oct', k: 'ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICA', alg: 'A256GCM', ext: true }));
    expect(await createStoreVault().load()).toEqual({});
    plugins.bridge.handle('get_encryption_key', () => null);
    await createStoreVault().save({ a: '2' });
    expect(plugins.stores.get(VAULT_STORE)).toEqual({});
  });
});

describe('refresh', () => {
  const setup = (value?: unknown, refresh: () => Promise<unknown> = async () => ({ access_token: 'x' })) => {
    const cache = new TokenCache(keys, NS, memoryVault());
    if (value !== undefined) cache.set(keys.main, value);
    const client = { refresh: vi.fn(refresh) };
    const logout = vi.fn();
    return { cache, client, logout, refresher: new TokenRefresher(cache, client, logout) };
  };

  it('refreshes a token that expires in 90 s after 1 ms, not after a negative delay', async () => {
    vi.useFakeTimers();
    const { refresher, client } = setup(entry(Math.floor(Date.now() / 1000) + 90));
    refresher.init();
    expect(logLines()).toContain('Re-scheduling token refresh for 1 milliseconds from now');
    await vi.advanceTimersByTimeAsync(1);
    expect(client.refresh).toHaveBeenCalledTimes(1);
  });

  it('schedules 120 s before expiry and in words', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_800_000_000_000);
    const { refresher, client } = setup(entry(Math.floor(Date.now() / 1000) + 3720));
    refresher.init();
    expect(logLines()).toContain('Re-scheduling token refresh for 1 hour from now');
    await vi.advanceTimersByTimeAsync(3_599_000);
    expect(client.refresh).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(client.refresh).toHaveBeenCalledTimes(1);
  });

  it('a refresh-token-only cache refreshes at once and signs out when that fails', async () => {
    const { refresher, client, logout } = setup({ body: { refresh_token: 'r' }, expiresAt: 1 }, async () => {
      throw new Error('invalid_grant');
    });
    refresher.init();
    await vi.waitFor(() => expect(logout).toHaveBeenCalledTimes(1));
    expect(client.refresh).toHaveBeenCalledTimes(1);
    expect(logLines()).toContain('Could not refresh - Logging out - cleaning up session state: invalid_grant');
    expect(logLines()).toContain('There was an error refreshing token - clearing Auth0 state and logging out...');
  });

  it('retries time-outs with growing delays, ten attempts in all, then signs out', async () => {
    vi.useFakeTimers();
    const { refresher, client, logout } = setup(undefined, async () => {
      throw new IdentityTimeoutError();
    });
    void refresher.run(1);
    await vi.advanceTimersByTimeAsync(500 * 45);
    expect(client.refresh).toHaveBeenCalledTimes(10);
    expect(logLines()).toContain('Refresh failed with timeout, rescheduling new attempt in 4500ms, attempt 9/10');
    expect(logout).toHaveBeenCalledTimes(1);
  });

  it('a type error is only a warning', async () => {
    const { refresher, logout } = setup(undefined, async () => {
      throw new TypeError('x');
    });
    await refresher.run(1);
    expect(logout).not.toHaveBeenCalled();
    expect(logLines()).toContain('TypeError refreshing token: x');
  });

  it('getters force a due refresh once, schedule a missing one, and sign out an ID token without refresh token', async () => {
    const now = Math.floor(Date.now() / 1000);
    const due = setup(entry(now + 60), () => new Promise(() => undefined));
    expect(due.refresher.session('orchestrator').token).toBeDefined();
    due.refresher.session('app');
    expect(due.client.refresh).toHaveBeenCalledTimes(1);
    expect(logLines()).toContain('orchestrator requested token the existing token should have been refreshed already');

    const unscheduled = setup(entry(now + 3600));
    expect(unscheduled.refresher.session('app').username).toBe('ada');
    expect(logLines()).toContain('app requested token but there is not scheduled refresh');
    expect(unscheduled.refresher.scheduled).toBe(true);
    unscheduled.refresher.clear();

    const idOnly = setup();
    idOnly.cache.set(keys.user, { id_token: 'x' });
    expect(idOnly.refresher.session('orchestrator').exp).toBeInstanceOf(Date);
    expect(idOnly.logout).toHaveBeenCalledTimes(1);
    expect(logLines()).toContain('Found id token in cache but no refresh token - forcing logout');
  });
});

describe('identity client', () => {
  let idp: IdentityDouble;
  beforeEach(() => {
    idp = installIdentityDouble(plugins);
  });

  const signIn = async (client: IdentityClient) => {
    await client.loginWithRedirect({ redirectUri: 'https://hub.test/deeplink?path=/logged-in' });
    const authorize = new URL(plugins.opened.at(-1)!);
    await client.handleRedirectCallback(`corvanta-app://logged-in?code=the-code&state=${authorize.searchParams.get('state')}`);
    return authorize;
  };

  it('signs in with PKCE through the system browser and refreshes', async () => {
    const cache = new TokenCache(keys, NS, memoryVault());
    const client = new IdentityClient(TEST_SETTINGS, cache, async (url) => void plugins.opened.push(url));
    const authorize = await signIn(client);
    expect(Object.fromEntries(authorize.searchParams)).toMatchObject({
      client_id: TEST_SETTINGS.identity.clientId,
      response_type: 'code',
      redirect_uri: 'https://hub.test/deeplink?path=/logged-in',
      scope: 'openid profile email offline_access',
      audience: TEST_SETTINGS.identity.audience,
      code_challenge_method: 'S256',
      prompt: 'login',
    });
    const exchange = idp.tokenRequests[0]!;
    expect(exchange.get('grant_type')).toBe('authorization_code');
    expect(exchange.get('code')).toBe('the-code');
    expect(exchange.get('code_verifier')).toMatch(/^[\w-]{43,}$/);
    expect(client.user()?.email).toBe('ada@corvanta.test');
    const first = cache.tokens();
    expect(first.kind).toBe('access');

    await client.refresh();
    expect(idp.tokenRequests[1]!.get('grant_type')).toBe('refresh_token');
    expect(idp.tokenRequests[1]!.get('refresh_token')).toMatch(/^refresh-/);
    const refreshed = cache.get(keys.main) as { body: Record<string, unknown> };
    expect(refreshed.body).not.toHaveProperty('id_token');
    expect(cache.tokens().kind === 'access' && first.kind === 'access' && cache.tokens() !== first).toBe(true);

    client.logout();
    expect(cache.allKeys()).toEqual([]);
  });

  it('refuses a return with an unknown state', async () => {
    const client = new IdentityClient(TEST_SETTINGS, new TokenCache(keys, NS, memoryVault()), async (url) => void plugins.opened.push(url));
    await client.loginWithRedirect({ redirectUri: 'x' });
    await expect(client.handleRedirectCallback('corvanta-app://logged-in?code=c&state=forged')).rejects.toThrow('Invalid state');
    expect(idp.tokenRequests).toHaveLength(0);
  });
});

describe('login link', () => {
  it('keeps only code and state, in that order, without the trailing "/"', () => {
    expect(normaliseLoginLink('corvanta-app://logged-in/?state=s%201&extra=1&code=c')).toBe('corvanta-app://logged-in?code=c&state=s+1');
    expect(normaliseLoginLink('corvanta-app://logged-in')).toBe('corvanta-app://logged-in?code=&state=');
  });
});

describe('link connection', () => {
  beforeEach(() => resetFirstCalls());

  it('is sent once per user per run, and again only until it succeeds', async () => {
    const statuses = [500, 200];
    plugins.http.answer(() => ({ status: statuses.shift() ?? 200, body: '' }));
    for (let i = 0; i < 4; i += 1) await linkConnection('https://hub.test', 'u-1', `token-${i}`, 'UA');
    await linkConnection('https://hub.test', 'u-2', 'token', 'UA');
    expect(plugins.http.requests.map((r) => r.url)).toEqual([
      'https://hub.test/api/link-connection',
      'https://hub.test/api/link-connection',
      'https://hub.test/api/link-connection',
    ]);
    expect(plugins.http.requests[0]!.proxy).toBeNull();
    expect(plugins.http.requests[0]!.body).toBeNull();
  });

  it.each([
    [{ primaryUserId: 'a', secondaryUserId: 'b', secondaryProvider: 'google' }, true],
    [{ primaryUserId: 'a', secondaryUserId: 'a', secondaryProvider: 'google' }, false],
    [{ primaryUserId: 'a', secondaryUserId: 'b', secondaryProvider: '' }, false],
    [undefined, false],
  ])('needsLink(%j) is %j', (claim, expected) => expect(needsLink(claim)).toBe(expected));
});
