import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createLocalJWKSet, decodeProtectedHeader, jwtVerify } from 'jose';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { installKeychainDouble, LOCAL_DATA_FOLDER } from '../testing/keychain';
import { LocalSecretStore } from '../secrets/secretStore';
import type { Fetcher } from '../api/proxiedFetch';
import { BackendServiceConnection, SECRET_BACKEND_KEYS, type BackendServiceConfig, type PublicJwks } from './backendService';
import { answerEhrTokenRequest } from './tokenAnswer';

let plugins: PluginDoubles;
let store: LocalSecretStore;
let scheduled: Record<string, unknown>[];
let cancelled: number;

beforeEach(() => {
  plugins = installPluginDoubles();
  installKeychainDouble(plugins);
  store = new LocalSecretStore();
  scheduled = [];
  cancelled = 0;
  plugins.bridge.handle('schedule_ehr_token_refresh', (args) => {
    scheduled.push(args.token as Record<string, unknown>);
    return `job-${scheduled.length}`;
  });
  plugins.bridge.handle('cancel_ehr_token_refresh', () => void cancelled++);
  plugins.bridge.handle('check_when_job_next_runs', () => '2026-12-27T10:00:00Z');
});
afterEach(() => plugins.restore());

const TOKEN_URL = 'https://ehr.test/oauth2/token';
const NOW = Date.parse('2026-12-27T08:00:00Z');

/** The EHR's token endpoint: checks the client assertion against the registered key set. */
function tokenEndpoint(registered: () => PublicJwks | null, answer: (form: URLSearchParams) => Response | Promise<Response> = () => Response.json({ access_token: 'at-1', expires_in: 300 })) {
  const forms: URLSearchParams[] = [];
  const fetcher: Fetcher = async (url, init) => {
    expect(url).toBe(TOKEN_URL);
    const form = new URLSearchParams(String(init?.body));
    forms.push(form);
    const jwks = registered();
    if (!jwks) return Response.json({ error: 'invalid_client' }, { status: 401 });
    const { payload } = await jwtVerify(form.get('client_assertion')!, createLocalJWKSet(jwks as never), { audience: 'https://ehr.test/aud', issuer: 'client-1', subject: 'client-1', currentDate: new Date(NOW) });
    expect(payload.exp! - payload.iat!).toBe(240);
    return answer(form);
  };
  return { fetcher, forms };
}

function connect(config: BackendServiceConfig, fetcher?: Fetcher) {
  const waiting: boolean[] = [];
  const connection = new BackendServiceConnection({ config, username: 'ada', setWaitingForUnlock: (w) => void waiting.push(w), fetcher, store, now: () => NOW });
  return { connection, waiting };
}

const configured = (kid: string, extra: BackendServiceConfig = {}): BackendServiceConfig => ({
  name: 'Site EHR',
  hasEHRRegisteredJWKs: true,
  kid,
  clientId: 'client-1',
  audience: 'https://ehr.test/aud',
  tokenUrl: TOKEN_URL,
  scope: 'system/*.read',
  ...extra,
});
const logText = () => plugins.logs.map((l) => l.message).join('\n');
const secretPath = `${LOCAL_DATA_FOLDER}/${SECRET_BACKEND_KEYS}`;

describe('backend-service keys', () => {
  it('makes an ES384 and an RS384 pair, stores them sealed, and reads the same ones at the next start', async () => {
    const { connection } = connect({ hasEHRRegisteredJWKs: false });
    await connection.load();
    const jwks = connection.publicJwks()!;
    expect(jwks.keys.map((key) => [key.alg, key.kty, key.crv ?? null])).toEqual([
      ['ES384', 'EC', 'P-384'],
      ['RS384', 'RSA', null],
    ]);
    expect(Object.keys(jwks.keys[0]!).slice(0, 2)).toEqual(['kid', 'alg']);
    for (const key of jwks.keys) expect(key).not.toHaveProperty('d');
    expect(plugins.textOf(secretPath)).not.toContain('"d"');
    expect(logText()).toContain('Generated JWKs public key');

    const again = connect({});
    await again.connection.load();
    expect(again.connection.publicJwks()).toEqual(jwks);
  });

  it('replaces a stored map whose JSON is broken, but never one that cannot be read', async () => {
    await store.storeSecret(SECRET_BACKEND_KEYS, '{broken');
    const broken = connect({});
    await broken.connection.load();
    expect(broken.connection.publicJwks()?.keys).toHaveLength(2);
    expect(logText()).toContain('Error parsing SMART backend key pair, keys will be regenerated');

    // A file no key opens: the registered pairs may be in it, so it waits for an unlock.
    plugins.files.set(secretPath, new TextEncoder().encode('{"sealed":"by another key"}'));
    const locked = connect({});
    await locked.connection.load();
    expect(locked.connection.publicJwks()).toBeNull();
    expect(locked.waiting.at(-1)).toBe(true);
    expect(plugins.textOf(secretPath)).toBe('{"sealed":"by another key"}');
  });
});

describe('backend-service token', () => {
  it('asks its first token once the keys are registered, schedules the refresh and answers the orchestrator', async () => {
    let jwks: PublicJwks | null = null;
    const endpoint = tokenEndpoint(() => jwks);
    const setup = connect({ hasEHRRegisteredJWKs: false });
    await setup.connection.load();
    jwks = setup.connection.publicJwks();
    const kid = jwks!.keys[1]!.kid;

    const { connection } = connect(configured(kid), endpoint.fetcher);
    await connection.load();
    const form = endpoint.forms[0]!;
    expect([...form.keys()]).toEqual(['grant_type', 'client_assertion_type', 'client_assertion', 'scope']);
    expect(form.get('grant_type')).toBe('client_credentials');
    expect(form.get('scope')).toBe('system/*.read');
    expect(decodeProtectedHeader(form.get('client_assertion')!)).toEqual({ alg: 'RS384', kid, typ: 'JWT' });
    expect(connection.isConnected()).toBe(true);
    expect(scheduled).toEqual([{ accessToken: 'at-1', expiresAt: '2026-12-27T08:05:00.000Z' }]);
    await expect(answerEhrTokenRequest({ currentToken: connection.currentToken, scheduledJobId: connection.scheduledJobId, refresh: () => connection.getToken() }, NOW)).resolves.toEqual({
      token: 'at-1',
      expiry: '2026-12-27T08:05:00.000Z',
    });
    expect(logText()).not.toContain('at-1');
  });

  it('after a disconnect asks nothing by itself, until the user connects again', async () => {
    let jwks: PublicJwks | null = null;
    const endpoint = tokenEndpoint(() => jwks);
    const { connection } = connect({ hasEHRRegisteredJWKs: false });
    await connection.load();
    jwks = connection.publicJwks();
    connection.update({ config: configured(jwks!.keys[0]!.kid), fetcher: endpoint.fetcher });
    await connection.getToken();
    await connection.disconnect();
    expect(cancelled).toBe(1);
    expect(connection.isConnected()).toBe(false);
    await connection.load();
    await connection.handleTokenRefreshEvent();
    expect(endpoint.forms).toHaveLength(1);
    await connection.getToken(true);
    expect(endpoint.forms).toHaveLength(2);
    expect(connection.isConnected()).toBe(true);
  });

  it.each([
    ['a key id that is not stored', 'missing', () => Response.json({}), 'Key with ID missing not found. Corvanta support can help you resolve this issue.', 'internal_error', 0],
    ['an EHR refusal with its error', 'stored', () => Response.json({ error: 'invalid_scope' }, { status: 400 }), 'Error retrieving EHR token: {"error":"invalid_scope"}', 'ehr_error', 1],
    ['a refusal with a message', 'stored', () => Response.json({ message: 'nope' }, { status: 403 }), 'Error retrieving EHR token: {"message":"nope"}', 'ehr_error', 1],
    ['a refusal that is not JSON', 'stored', () => new Response('<html>', { status: 502, statusText: 'Bad Gateway' }), 'Error retrieving EHR token: {}', 'ehr_error', 1],
    ['no expires_in', 'stored', () => Response.json({ access_token: 'x' }), 'Unexpected EHR token response: missing access_token or expires_in', 'internal_error', 1],
    ['a blank access token', 'stored', () => Response.json({ access_token: ' ', expires_in: 60 }), 'Unexpected EHR token response: access_token is missing or invalid', 'internal_error', 1],
    ['a zero lifetime', 'stored', () => Response.json({ access_token: 'x', expires_in: 0 }), 'Unexpected EHR token response: expires_in is missing or invalid', 'internal_error', 1],
    ['a lifetime as text', 'stored', () => Response.json({ access_token: 'x', expires_in: '60' }), 'Unexpected EHR token response: expires_in is missing or invalid', 'internal_error', 1],
  ])('%s: the login error, the answer, no token', async (_name, which, answer, loginError, errorType, requests) => {
    let jwks: PublicJwks | null = null;
    const endpoint = tokenEndpoint(() => jwks, answer);
    const { connection } = connect({ hasEHRRegisteredJWKs: false });
    await connection.load();
    jwks = connection.publicJwks();
    connection.update({ config: configured(which === 'stored' ? jwks!.keys[0]!.kid : which), fetcher: endpoint.fetcher });
    const result = await connection.getToken();
    expect(result).toMatchObject({ ok: false, errorType });
    expect(connection.getSnapshot().loginError).toBe(loginError);
    expect(endpoint.forms).toHaveLength(requests);
    expect(connection.currentToken).toBeNull();
    expect(scheduled).toEqual([]);
  });

  it('a transport failure answers a network error; a refusal names its error text', async () => {
    const { connection } = connect({ hasEHRRegisteredJWKs: false });
    await connection.load();
    const kid = connection.publicJwks()!.keys[0]!.kid;
    connection.update({ config: configured(kid), fetcher: async () => Promise.reject(new TypeError('connection refused')) });
    await expect(connection.getToken()).resolves.toMatchObject({ ok: false, errorType: 'network_error' });
    expect(logText()).toContain('Error fetching EHR token');
    connection.update({ fetcher: async () => Response.json({ error: 'invalid_client' }, { status: 401 }) });
    await expect(connection.getToken()).resolves.toEqual({ ok: false, error: 'invalid_client', errorType: 'ehr_error' });
  });
});
