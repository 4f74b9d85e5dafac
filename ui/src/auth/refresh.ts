// The timed refresh of the access token and the token getters. One refresh timer exists at a
// time; at most one forced refresh runs at a time.
import { formatDuration, intervalToDuration } from 'date-fns';
import { logger } from '../telemetry/logger';
import { CACHE_PREFIX, decodeEntry, sessionFrom, type TokenCache } from './tokenCache';
import { IdentityTimeoutError } from './identity';
import { EMPTY_SESSION, type Session } from './types';

export const REFRESH_AHEAD_S = 120;
export const MAX_ATTEMPTS = 10;

export function delayInWords(ms: number): string {
  return formatDuration(intervalToDuration({ start: 0, end: ms })) || `${ms} milliseconds`;
}

export interface Refreshing {
  refresh(): Promise<unknown>;
}

export type GetterName = 'app' | 'orchestrator';

export class TokenRefresher {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private forced = false;

  constructor(
    private readonly cache: TokenCache,
    private readonly client: Refreshing,
    private readonly logout: () => void,
    private readonly now: () => number = Date.now,
  ) {}

  get scheduled(): boolean {
    return this.timer !== undefined;
  }

  clear(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  /** Schedules the refresh 120 s before `exp` (seconds), at least 1 ms from now. */
  schedule(exp: number): void {
    this.clear();
    const delay = Math.max(1, (exp - REFRESH_AHEAD_S) * 1000 - this.now());
    logger.debug(`Re-scheduling token refresh for ${delayInWords(delay)} from now`);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.run(1);
    }, delay);
  }

  /** At start: drops unexpected keys, then schedules, refreshes now, or clears. */
  init(): void {
    const unexpected = this.cache.allKeys().filter((k) => k.startsWith(CACHE_PREFIX) && k !== this.cache.keys.main && k !== this.cache.keys.user);
    if (unexpected.length > 0) {
      logger.info('Found unexpected keys which will be cleaned up', { keys: unexpected });
      for (const key of unexpected) this.cache.remove(key);
    }
    const tokens = this.cache.tokens();
    if (tokens.kind === 'access') this.scheduleFor(tokens.decodedAccessToken);
    else if (tokens.kind === 'refresh') void this.run(1);
    else this.clear();
  }

  /** Follows a write of the main entry. */
  onStored(value: unknown): void {
    const tokens = value === undefined || value === null ? ({ kind: 'none' } as const) : decodeEntry(value);
    if (tokens.kind === 'access') this.scheduleFor(tokens.decodedAccessToken);
    else if (tokens.kind === 'refresh') logger.debug('Token cache holds only a refresh token');
    else logger.warn('Could not decode the stored tokens to schedule their refresh');
  }

  private scheduleFor(accessToken: Record<string, unknown>): void {
    if (typeof accessToken.exp === 'number') this.schedule(accessToken.exp);
  }

  async run(attempt: number): Promise<void> {
    try {
      const answer = await this.client.refresh();
      if (!answer) throw new Error('The refresh answered no token');
    } catch (failure) {
      if (failure instanceof IdentityTimeoutError && attempt < MAX_ATTEMPTS) {
        const delay = 500 * attempt;
        logger.debug(`Refresh failed with timeout, rescheduling new attempt in ${delay}ms, attempt ${attempt}/${MAX_ATTEMPTS}`);
        this.clear();
        this.timer = setTimeout(() => {
          this.timer = undefined;
          void this.run(attempt + 1);
        }, delay);
      } else if (failure instanceof TypeError) {
        logger.warn('TypeError refreshing token', undefined, failure);
      } else {
        logger.error('Could not refresh - Logging out - cleaning up session state', undefined, failure);
        logger.error('There was an error refreshing token - clearing Auth0 state and logging out...');
        this.clear();
        this.logout();
      }
    } finally {
      this.forced = false;
    }
  }

  private force(warning: string): void {
    if (this.forced) return;
    this.forced = true;
    logger.warn(warning);
    void this.run(1);
  }

  /** The session for a caller by name, after the cache's checks. */
  session(name: GetterName): Session {
    const fallback = name === 'orchestrator' ? { ...EMPTY_SESSION, exp: new Date(this.now()) } : EMPTY_SESSION;
    const tokens = this.cache.tokens();
    if (tokens.kind === 'refresh') {
      this.force(`${name} requested token but there is no access token available`);
      return { ...EMPTY_SESSION, exp: new Date(this.now()) };
    }
    if (tokens.kind === 'access') {
      const exp = tokens.decodedAccessToken.exp;
      if (typeof exp === 'number' && (exp - REFRESH_AHEAD_S) * 1000 <= this.now()) {
        this.force(`${name} requested token the existing token should have been refreshed already`);
      } else if (!this.scheduled) {
        logger.warn(`${name} requested token but there is not scheduled refresh`);
        this.scheduleFor(tokens.decodedAccessToken);
      }
      return sessionFrom(tokens, this.cache.claimNamespace, this.now());
    }
    if (this.cache.get(this.cache.keys.user) !== undefined) {
      logger.warn('Found id token in cache but no refresh token - forcing logout');
      this.logout();
    }
    return fallback;
  }

  /** The given token while it is unexpired, else the "app" getter's. */
  getValidToken = async ({ token, exp }: { token?: string | null; exp?: Date | null }): Promise<string | undefined> => {
    if (token && exp && exp.getTime() > this.now()) return token;
    return this.session('app').token;
  };
}
