// The identity client's token cache: entries by key, JSON values, checked on every write and
// read. It lives in memory and is kept sealed in the vault (vault.ts); never in the web view's
// storage. Every write of the main entry dispatches the window event "auth0-storage".
import { z } from '../config/zod';
import { truncateForLog } from '../telemetry/masking';
import { logger } from '../telemetry/logger';
import type { Vault } from './vault';
import { EMPTY_SESSION, type Session } from './types';

export const CACHE_PREFIX = '@@corvanta-identity@@';
export const SCOPE = 'openid profile email offline_access';
export const STORAGE_EVENT = 'auth0-storage';

export interface CacheKeys {
  main: string;
  user: string;
}

export function cacheKeys(clientId: string, audience: string): CacheKeys {
  return { main: `${CACHE_PREFIX}::${clientId}::${audience}::${SCOPE}`, user: `${CACHE_PREFIX}::${clientId}::@@user@@` };
}

export function claimsSchema(ns: string) {
  return z
    .object({
      [`${ns}username`]: z.string(),
      [`${ns}app-metadata`]: z.record(z.string(), z.unknown()),
      [`${ns}logins-count`]: z.number().optional(),
      [`${ns}org_display_name`]: z.string().optional(),
      [`${ns}user-id`]: z.string().optional(),
      [`${ns}auth0-user-id`]: z.string().optional(),
      picture: z.string().optional(),
      updated_at: z.string().optional(),
      email: z.string(),
      email_verified: z.boolean(),
      iss: z.string(),
      aud: z.union([z.string(), z.array(z.string())]),
      iat: z.number(),
      exp: z.number(),
      sub: z.string(),
      auth_time: z.number().optional(),
      sid: z.string().optional(),
      nonce: z.string().optional(),
      org_id: z.string().optional(),
    })
    .loose();
}

export function entrySchemas(ns: string) {
  const refreshed = z.object({
    access_token: z.string(),
    refresh_token: z.string(),
    scope: z.string(),
    expires_in: z.number(),
    token_type: z.string(),
    audience: z.string(),
    client_id: z.string(),
  });
  return z.union([
    z.object({ body: refreshed.extend({ id_token: z.string(), decodedToken: z.object({ claims: claimsSchema(ns) }).loose() }), expiresAt: z.number() }),
    z.object({ body: refreshed, expiresAt: z.number() }),
    z.object({ body: z.object({ refresh_token: z.string() }), expiresAt: z.number() }),
  ]);
}

export type Claims = Record<string, unknown> & { sub: string; email?: string; email_verified?: boolean };

export type DecodedTokens =
  | { kind: 'access'; accessToken: string; decodedAccessToken: Record<string, unknown>; decodedIdToken?: Claims; refreshToken?: string; expiresAt?: number }
  | { kind: 'refresh'; refreshToken: string; expiresAt: number }
  | { kind: 'none' };

function base64UrlJson(part: string): unknown {
  const padded = part.replace(/-/g, '+').replace(/_/g, '/').padEnd(Math.ceil(part.length / 4) * 4, '=');
  const bytes = Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
  return JSON.parse(new TextDecoder().decode(bytes));
}

/** What the main entry's value holds. */
export function decodeEntry(value: unknown): DecodedTokens {
  const body = (value as { body?: Record<string, unknown> } | null)?.body;
  if (body && typeof body.access_token === 'string') {
    const parts = body.access_token.split('.');
    if (parts.length !== 3) {
      logger.error(`Could not split access token in 3 parts, only in ${parts.length}`);
      return { kind: 'none' };
    }
    let decodedAccessToken: Record<string, unknown>;
    try {
      decodedAccessToken = base64UrlJson(parts[1]!) as Record<string, unknown>;
      if (!decodedAccessToken || typeof decodedAccessToken !== 'object') throw new Error('not an object');
    } catch {
      logger.error('Could not decode access token');
      return { kind: 'none' };
    }
    const claims = (body.decodedToken as { claims?: Claims } | undefined)?.claims;
    return {
      kind: 'access',
      accessToken: body.access_token,
      decodedAccessToken,
      ...(claims ? { decodedIdToken: claims } : {}),
      ...(typeof body.refresh_token === 'string' ? { refreshToken: body.refresh_token } : {}),
      ...(typeof (value as { expiresAt?: unknown }).expiresAt === 'number' ? { expiresAt: (value as { expiresAt: number }).expiresAt } : {}),
    };
  }
  if (body && typeof body.refresh_token === 'string' && typeof (value as { expiresAt?: unknown }).expiresAt === 'number') {
    return { kind: 'refresh', refreshToken: body.refresh_token, expiresAt: (value as { expiresAt: number }).expiresAt };
  }
  if (value !== undefined && value !== null) {
    logger.warn(`Found session data in local storage cache that doesn't have expected schema: '${JSON.stringify(truncateForLog(value))}'`);
  }
  return { kind: 'none' };
}

/** The session of decoded tokens that carry an access token. */
export function sessionFrom(tokens: DecodedTokens, ns: string, now: number = Date.now()): Session {
  if (tokens.kind !== 'access') return EMPTY_SESSION;
  const at = tokens.decodedAccessToken;
  const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
  const sub = text(at.sub);
  const userId = text(at[`${ns}user-id`]) ?? sub;
  const exp = typeof at.exp === 'number' ? new Date(at.exp * 1000) : undefined;
  return {
    token: tokens.accessToken,
    sub: userId,
    userId,
    auth0UserId: text(at[`${ns}auth0-user-id`]) ?? sub,
    username: text(at[`${ns}username`]) ?? text(tokens.decodedIdToken?.[`${ns}username`]),
    exp,
    email: text(tokens.decodedIdToken?.email),
    refreshTokenLoading: exp ? exp.getTime() < now : false,
  };
}

export interface StorageEventDetail {
  key: string;
  value: unknown;
}

export class TokenCache {
  private readonly entries = new Map<string, string>();
  private saving: Promise<void> = Promise.resolve();
  private readonly schema;

  constructor(
    readonly keys: CacheKeys,
    readonly claimNamespace: string,
    private readonly vault: Vault,
  ) {
    this.schema = entrySchemas(claimNamespace);
  }

  /** Takes the kept entries; called once before the interface renders. */
  async load(): Promise<void> {
    try {
      for (const [key, value] of Object.entries(await this.vault.load())) if (typeof value === 'string') this.entries.set(key, value);
    } catch (failure) {
      logger.warn('The kept sign-in could not be loaded', undefined, failure);
    }
  }

  allKeys(): string[] {
    return [...this.entries.keys()];
  }

  /** The parsed value; an unparsable value reads as absent. */
  get(key: string): unknown {
    const text = this.entries.get(key);
    if (text === undefined) return undefined;
    try {
      return JSON.parse(text) as unknown;
    } catch {
      return undefined;
    }
  }

  set(key: string, value: unknown): void {
    if (key !== this.keys.main && key !== this.keys.user) {
      logger.warn(`Expected Auth0 localStorage to use key '${this.keys.main}' but it's using ${key}`);
    }
    if (key === this.keys.main) {
      const checked = this.schema.safeParse(value);
      if (!checked.success) {
        logger.warn(`Found unexpected shape in Auth0 cache: ${JSON.stringify(truncateForLog(checked.error.issues.map((i) => `${i.path.join('.')}: ${i.message}`)))}`, {
          value: truncateForLog(value),
        });
      }
    }
    this.entries.set(key, JSON.stringify(value));
    this.persist();
    if (key === this.keys.main) window.dispatchEvent(new CustomEvent<StorageEventDetail>(STORAGE_EVENT, { detail: { key, value } }));
  }

  remove(key: string): void {
    if (this.entries.delete(key)) this.persist();
  }

  /** The main entry, decoded. */
  tokens(): DecodedTokens {
    return decodeEntry(this.get(this.keys.main));
  }

  /** Settles once every change so far is kept. */
  saved(): Promise<void> {
    return this.saving;
  }

  private persist(): void {
    // The entries as they stand when the save starts: changes made together (a sign-in sets the
    // user and the tokens in one go) are kept together, never one without the other.
    this.saving = this.saving
      .then(() => this.vault.save(Object.fromEntries(this.entries)))
      .catch((failure: unknown) => logger.warn('The sign-in could not be kept on this computer', undefined, failure));
  }
}
