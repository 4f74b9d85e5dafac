// The SMART backend-service connection: the site itself authenticates, not a user. Key pairs made
// here (ES384 and RS384) are kept in the secret `smart-backend-service`; the EHR's administrators
// register their public halves; tokens come by the client-credentials grant with a signed client
// assertion. React-free: `EhrTokenProvider` holds one and renders its snapshot.
import type { JWK } from 'jose';
import { invoke as bridgeInvoke } from '../bridge';
import { directFetch, type Fetcher } from '../api/proxiedFetch';
import { z } from '../config/zod';
import { localSecretStore, type LocalSecretStore } from '../secrets/secretStore';
import { errorText, logger } from '../telemetry/logger';
import { redactedText } from './redaction';
import { ensureSecretsReady } from './secretsReady';
import { FORM_CONTENT_TYPE, isRecord, nonBlankText, positiveNumber, postForm } from './tokenHttp';
import { failure, type EhrToken, type RefreshResult } from './types';

export const SECRET_BACKEND_KEYS = 'smart-backend-service';
export const BACKEND_ALGORITHMS = ['ES384', 'RS384'] as const;
export type BackendAlgorithm = (typeof BACKEND_ALGORITHMS)[number];
const ASSERTION_SECONDS = 4 * 60;
const CLIENT_ASSERTION_TYPE = 'urn:ietf:params:oauth:client-assertion-type:jwt-bearer';
export const DEFAULT_MENU_TITLE = 'EHR Integration';

/** The feature flag `ehrBackendServiceAuthConfig`; every field may be missing while it is set up. */
export const backendServiceConfigSchema = z.object({
  name: z.string().optional(),
  hasEHRRegisteredJWKs: z.boolean().optional(),
  kid: z.string().optional(),
  clientId: z.string().optional(),
  audience: z.string().optional(),
  tokenUrl: z.string().optional(),
  scope: z.string().optional(),
  fhirBaseUrl: z.string().optional(),
});
export type BackendServiceConfig = z.infer<typeof backendServiceConfigSchema>;

export function readBackendServiceConfig(flag: unknown): BackendServiceConfig {
  const checked = backendServiceConfigSchema.safeParse(flag ?? {});
  if (checked.success) return checked.data;
  logger.error(`The EHR backend service config is invalid: ${checked.error.issues.map((issue) => `${issue.path.join('.') || '(root)'}: ${issue.message}`).join('; ')}`);
  return {};
}

const jwkSchema = z.record(z.string(), z.unknown()).refine((jwk) => typeof jwk.kty === 'string', 'a JWK needs its kty');
const keyMapSchema = z.record(z.string(), z.object({ publicKey: jwkSchema, privateKey: jwkSchema, alg: z.enum(BACKEND_ALGORITHMS) }));
export type KeyPair = { publicKey: JWK; privateKey: JWK; alg: BackendAlgorithm };
export type KeyMap = Record<string, KeyPair>;

/** The public key set the EHR's administrators register. */
export interface PublicJwks {
  keys: (JWK & { kid: string; alg: BackendAlgorithm })[];
}

export const publicJwksOf = (keys: KeyMap): PublicJwks => ({
  keys: Object.entries(keys).map(([kid, pair]) => {
    const { kid: _kid, alg: _alg, ...fields } = pair.publicKey;
    return { kid, alg: pair.alg, ...fields };
  }),
});

export function parseKeyMap(text: string): KeyMap {
  return keyMapSchema.parse(JSON.parse(text)) as KeyMap;
}

const jose = () => import('jose');

/** One extractable pair per algorithm, each under a new key id. */
export async function generateKeyPairs(): Promise<KeyMap> {
  const { exportJWK, generateKeyPair } = await jose();
  const pairs = await Promise.all(
    BACKEND_ALGORITHMS.map(async (alg) => {
      const pair = await generateKeyPair(alg, { extractable: true });
      const [publicKey, privateKey] = await Promise.all([exportJWK(pair.publicKey), exportJWK(pair.privateKey)]);
      return [crypto.randomUUID(), { publicKey, privateKey, alg }] as const;
    }),
  );
  return Object.fromEntries(pairs);
}

export async function signBackendAssertion(kid: string, pair: KeyPair, config: Pick<BackendServiceConfig, 'clientId' | 'audience'>, now = Date.now()): Promise<string> {
  const { importJWK, SignJWT } = await jose();
  const key = await importJWK(pair.privateKey, pair.alg);
  const iat = Math.floor(now / 1000);
  return new SignJWT({})
    .setProtectedHeader({ alg: pair.alg, kid, typ: 'JWT' })
    .setJti(crypto.randomUUID())
    .setSubject(config.clientId ?? '')
    .setIssuer(config.clientId ?? '')
    .setAudience(config.audience ?? '')
    .setIssuedAt(iat)
    .setExpirationTime(iat + ASSERTION_SECONDS)
    .sign(key);
}

export interface BackendServiceEnv {
  config: BackendServiceConfig;
  username: string | undefined;
  setWaitingForUnlock(waiting: boolean): void;
  fetcher?: Fetcher;
  store?: LocalSecretStore;
  invoke?: typeof bridgeInvoke;
  now?: () => number;
}

export interface BackendServiceSnapshot {
  token: EhrToken | null;
  keys: KeyMap | null;
  loginError: string | null;
}

export class BackendServiceConnection {
  private env: BackendServiceEnv;
  private token: EhrToken | null = null;
  private keys: KeyMap | null = null;
  private loginError: string | null = null;
  private disconnected = false;
  private jobId: string | null = null;
  private loading: Promise<void> = Promise.resolve();
  private requesting: Promise<RefreshResult | undefined> | null = null;
  private snapshot: BackendServiceSnapshot = { token: null, keys: null, loginError: null };
  private readonly listeners = new Set<() => void>();

  constructor(env: BackendServiceEnv) {
    this.env = env;
  }

  update(env: Partial<BackendServiceEnv>): void {
    this.env = { ...this.env, ...env };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): BackendServiceSnapshot => this.snapshot;

  private changed(): void {
    const { token, keys, loginError } = this;
    if (this.snapshot.token === token && this.snapshot.keys === keys && this.snapshot.loginError === loginError) return;
    this.snapshot = { token, keys, loginError };
    for (const listener of [...this.listeners]) listener();
  }

  private setLoginError(text: string | null): void {
    this.loginError = text;
    this.changed();
  }

  private get store(): LocalSecretStore {
    return this.env.store ?? localSecretStore;
  }

  private get call(): typeof bridgeInvoke {
    return this.env.invoke ?? bridgeInvoke;
  }

  private now(): number {
    return this.env.now?.() ?? Date.now();
  }

  isConnected(): boolean {
    return this.token !== null && this.token.expiresAt.getTime() > this.now();
  }

  get currentToken(): EhrToken | null {
    return this.token;
  }

  get scheduledJobId(): string | null {
    return this.jobId;
  }

  /**
   * What each unlock attempt runs (and once at start): the key pairs, then the first token.
   * Runs one at a time, so two callers never make two sets of keys.
   */
  load(): Promise<void> {
    const run = this.loading.then(async () => {
      if (!(await this.loadKeys())) return;
      if (!this.disconnected && !this.token && this.env.config.hasEHRRegisteredJWKs === true) await this.getToken();
    });
    this.loading = run.catch(() => undefined);
    return run;
  }

  /** Reads the stored key pairs, or makes and stores new ones; answers whether keys are loaded. */
  private async loadKeys(): Promise<boolean> {
    if (!(await ensureSecretsReady(this.store, this.env.setWaitingForUnlock))) return false;
    if (this.keys) return true;
    const stored = await this.store.readSecretWithState(SECRET_BACKEND_KEYS);
    if (stored.stored && stored.value === null) {
      // The pairs are registered at the EHR: a file no key opens is locked, never replaced.
      logger.warn('The stored SMART backend key pairs cannot be read; waiting for an unlock');
      this.env.setWaitingForUnlock(true);
      return false;
    }
    if (stored.stored && stored.value !== null) {
      try {
        this.keys = parseKeyMap(stored.value);
        this.changed();
        return true;
      } catch (error) {
        logger.warn('Error parsing SMART backend key pair, keys will be regenerated', { error: error instanceof Error ? error.name : errorText(error), username: this.env.username });
      }
    }
    return this.generateJWKsPair();
  }

  /** Makes one pair per algorithm and keeps them once they are stored. */
  async generateJWKsPair(): Promise<boolean> {
    const keys = await generateKeyPairs();
    for (const [kid, pair] of Object.entries(keys)) logger.info('Generated JWKs public key', { kid, publicKey: pair.publicKey, username: this.env.username });
    try {
      await this.store.storeSecret(SECRET_BACKEND_KEYS, JSON.stringify(keys));
    } catch (error) {
      // Keys shown for registration but never stored would be lost at the next start.
      logger.error(`Could not store the SMART backend key pairs: ${error instanceof Error ? error.name : errorText(error)}`);
      return false;
    }
    this.keys = keys;
    this.token = null;
    this.changed();
    return true;
  }

  publicJwks(): PublicJwks | null {
    return this.keys ? publicJwksOf(this.keys) : null;
  }

  /**
   * A token by the client-credentials grant; nothing after a disconnect unless `force`. Callers
   * arriving while one request runs share it.
   */
  getToken(force = false): Promise<RefreshResult | undefined> {
    if (this.disconnected && !force) return Promise.resolve(undefined);
    if (!this.requesting) this.requesting = this.requestToken().finally(() => (this.requesting = null));
    return this.requesting;
  }

  private async requestToken(): Promise<RefreshResult | undefined> {
    this.setLoginError(null);
    const config = this.env.config;
    const keys = this.keys;
    if (!keys || config.hasEHRRegisteredJWKs !== true) return undefined;
    const kid = config.kid ?? '';
    const pair = Object.hasOwn(keys, kid) ? keys[kid] : undefined;
    if (!pair) {
      logger.error('Private key for `kid` not found', { configuredKid: kid, storedKids: Object.keys(keys) });
      this.setLoginError(`Key with ID ${kid} not found. Corvanta support can help you resolve this issue.`);
      return failure(`Key with ID ${kid} not found`, 'internal_error');
    }
    const now = this.now();
    let assertion: string;
    try {
      assertion = await signBackendAssertion(kid, pair, config, now);
    } catch (error) {
      logger.error('Could not sign the EHR client assertion', undefined, error);
      return failure(errorText(error), 'internal_error');
    }
    const answer = await postForm(
      this.env.fetcher ?? directFetch,
      config.tokenUrl ?? '',
      [
        ['grant_type', 'client_credentials'],
        ['client_assertion_type', CLIENT_ASSERTION_TYPE],
        ['client_assertion', assertion],
        ['scope', config.scope ?? ''],
      ],
      [
        ['Content-Type', FORM_CONTENT_TYPE],
        ['Accept', 'application/json'],
      ],
    );
    if (answer.kind === 'network') {
      logger.error('Error fetching EHR token', undefined, answer.error);
      return failure(errorText(answer.error), 'network_error');
    }
    if (!answer.ok) {
      let body: unknown = {};
      if (answer.kind === 'answer') body = answer.json;
      else logger.warn('Failed to parse EHR token error response as JSON');
      const fields = isRecord(body) ? body : {};
      const text = typeof fields.error === 'string' ? fields.error : typeof fields.message === 'string' ? fields.message : `EHR token request failed (${answer.status} ${answer.statusText})`;
      this.setLoginError(`Error retrieving EHR token: ${JSON.stringify(body)}`);
      logger.error(`Error retrieving EHR token: ${redactedText(body)}`);
      return failure(text, 'ehr_error');
    }
    if (answer.kind === 'unparsable') return this.refuse(errorText(answer.error) || 'Unknown error parsing and processing token response', false);
    const json = isRecord(answer.json) ? answer.json : {};
    if (!('access_token' in json) || !('expires_in' in json)) return this.refuse('Unexpected EHR token response: missing access_token or expires_in');
    if (!nonBlankText(json.access_token)) return this.refuse('Unexpected EHR token response: access_token is missing or invalid');
    if (!positiveNumber(json.expires_in)) return this.refuse('Unexpected EHR token response: expires_in is missing or invalid');

    const token: EhrToken = { accessToken: json.access_token, refreshToken: null, expiresAt: new Date(now + json.expires_in * 1000) };
    this.disconnected = false;
    this.token = token;
    this.changed();
    try {
      this.jobId = await this.call('schedule_ehr_token_refresh', { token: { accessToken: token.accessToken, expiresAt: token.expiresAt.toISOString() } });
    } catch (error) {
      logger.warn(`Error scheduling token refresh: ${errorText(error)}`);
    }
    return { ok: true, token };
  }

  private refuse(text: string, shown = true): RefreshResult {
    if (shown) this.setLoginError(text);
    logger.error(text);
    return failure(text, 'internal_error');
  }

  async handleTokenRefreshEvent(): Promise<RefreshResult | undefined> {
    logger.info('Received EHR token refresh event from backend');
    return this.getToken();
  }

  async disconnect(): Promise<void> {
    try {
      await this.call('cancel_ehr_token_refresh');
    } catch (error) {
      logger.warn(`Could not cancel the EHR token refresh: ${errorText(error)}`);
    }
    this.jobId = null;
    this.token = null;
    this.disconnected = true;
    this.changed();
  }
}
