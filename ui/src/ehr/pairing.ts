// The NextGen pairing: the platform's EHR pairing service hands out a pairing code, the user
// enters it in NextGen, and the service then holds the EHR session whose expiry the shell's
// scheduler wakes the interface for. React-free: `EhrTokenProvider` holds one and renders its
// snapshot.
import { invoke as bridgeInvoke } from '../bridge';
import { errorText, logger } from '../telemetry/logger';
import { maskValue } from '../telemetry/masking';
import { isRecord } from './tokenHttp';

export const PAIRING_POLL_MS = 5_000;

export interface Pairing {
  id: string;
  state: 'initialised' | 'paired' | string;
  pairingCode?: string;
  remoteUser?: string;
  createdAt?: string;
  updatedAt?: string;
}

export interface PairingSession {
  accessToken?: string;
  expiresIn?: number;
  timestamp?: string;
}

/** One answer of the pairing service. */
export interface ServiceAnswer {
  ok: boolean;
  status: number;
  data: unknown;
}

/** A request to the pairing service with the session's bearer token; throws when nothing came back. */
export type PairingRequest = (method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown) => Promise<ServiceAnswer>;

const pairingsOf = (data: unknown): Pairing[] =>
  isRecord(data) && Array.isArray(data.results) ? data.results.filter((item): item is Pairing => isRecord(item) && typeof item.id === 'string') : [];

export const activePairing = (pairings: readonly Pairing[]): Pairing | undefined => pairings.find((pairing) => pairing.state === 'paired');

const updatedAt = (pairing: Pairing): number => {
  const time = Date.parse(pairing.updatedAt ?? '');
  return Number.isNaN(time) ? -Infinity : time;
};

/** The initialised pairing updated last. */
export function latestInitialisedPairing(pairings: readonly Pairing[]): Pairing | undefined {
  let latest: Pairing | undefined;
  for (const pairing of pairings) {
    if (pairing.state !== 'initialised') continue;
    if (!latest || updatedAt(pairing) > updatedAt(latest)) latest = pairing;
  }
  return latest;
}

/** The paired pairing, else the latest initialised one. */
export const latestPairing = (pairings: readonly Pairing[]): Pairing | undefined => activePairing(pairings) ?? latestInitialisedPairing(pairings);

const isInitialisedPairing = (value: unknown): value is Pairing & { pairingCode: string } =>
  isRecord(value) && value.state === 'initialised' && typeof value.pairingCode === 'string' && typeof value.id === 'string';

const describe = (answer: ServiceAnswer): string => (typeof answer.data === 'string' && answer.data ? answer.data : `HTTP ${answer.status}`);

export interface PairingEnv {
  request: PairingRequest;
  /** The pairings are read only while the user is signed in with a verified e-mail and a live session. */
  enabled: boolean;
  toastError(text: string): void;
  /** The local pod's `updateAllDatasetsWithNewEHRConfig` for a pairing. */
  updateDatasets(): Promise<void>;
  invoke?: typeof bridgeInvoke;
}

export interface PairingSnapshot {
  pairings: Pairing[] | undefined;
  isLoading: boolean;
  isCreatingPairing: boolean;
  isFinalisingPairing: boolean;
  isDeletingPairing: boolean;
  hasUnpaired: boolean;
  isSessionUnrecoverable: boolean;
  accessToken: string | null;
  /** The code "Finalise Pairing" last found unused. */
  unusedCode: string | null;
}

const EMPTY: PairingSnapshot = {
  pairings: undefined,
  isLoading: false,
  isCreatingPairing: false,
  isFinalisingPairing: false,
  isDeletingPairing: false,
  hasUnpaired: false,
  isSessionUnrecoverable: false,
  accessToken: null,
  unusedCode: null,
};

export class PairingConnection {
  private env: PairingEnv;
  private state: PairingSnapshot = EMPTY;
  /** The pairing whose session the service lost for good. */
  private unrecoverableId: string | null = null;
  private sessionFor: string | null = null;
  private poll: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;
  private readonly listeners = new Set<() => void>();

  constructor(env: PairingEnv) {
    this.env = env;
  }

  update(env: Partial<PairingEnv>): void {
    const wasEnabled = this.env.enabled;
    this.env = { ...this.env, ...env };
    // Called while the page renders: the list is read after that, so no listener runs during it.
    if (!wasEnabled && this.env.enabled) queueMicrotask(() => void this.refreshPairings().catch(() => undefined));
    if (wasEnabled && !this.env.enabled) this.stopPolling();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): PairingSnapshot => this.state;

  private set(change: Partial<PairingSnapshot>): void {
    let next = { ...this.state, ...change };
    // A new pairing, paired, is a session the service has not lost.
    const latest = latestPairing(next.pairings ?? []);
    if (this.unrecoverableId !== null && latest?.state === 'paired' && latest.id !== this.unrecoverableId) {
      this.unrecoverableId = null;
      next = { ...next, isSessionUnrecoverable: false };
    }
    this.state = next;
    for (const listener of [...this.listeners]) listener();
    this.afterChange();
  }

  private get call(): typeof bridgeInvoke {
    return this.env.invoke ?? bridgeInvoke;
  }

  dispose(): void {
    this.disposed = true;
    this.stopPolling();
  }

  /** Starts (or, after `dispose`, restarts) following the pairings. */
  start(): void {
    this.disposed = false;
    if (this.env.enabled) void this.refreshPairings().catch(() => undefined);
  }

  get pairingCode(): string | undefined {
    return latestInitialisedPairing(this.state.pairings ?? [])?.pairingCode;
  }

  get latestPairing(): Pairing | undefined {
    return latestPairing(this.state.pairings ?? []);
  }

  isConnected(): boolean {
    return activePairing(this.state.pairings ?? []) !== undefined && !this.state.isSessionUnrecoverable;
  }

  // --- The list ---------------------------------------------------------------------------------

  /** Reads the list again; throws when the read failed. */
  async refreshPairings(): Promise<Pairing[]> {
    if (!this.env.enabled) return this.state.pairings ?? [];
    this.set({ isLoading: this.state.pairings === undefined });
    try {
      const answer = await this.env.request('GET', '/api/pairings');
      if (!answer.ok) throw new Error(describe(answer));
      const pairings = pairingsOf(answer.data);
      this.set({ pairings, isLoading: false });
      return pairings;
    } catch (error) {
      this.set({ isLoading: false });
      throw error;
    }
  }

  private stopPolling(): void {
    if (this.poll) clearTimeout(this.poll);
    this.poll = null;
  }

  /** Polls every 5 s while no pairing is paired and an initialised one exists; starts the session. */
  private afterChange(): void {
    const pairings = this.state.pairings ?? [];
    const waiting = this.env.enabled && !this.disposed && !activePairing(pairings) && latestInitialisedPairing(pairings) !== undefined;
    if (!waiting) this.stopPolling();
    else if (!this.poll) {
      this.poll = setTimeout(() => {
        this.poll = null;
        void this.refreshPairings().catch((error: unknown) => logger.warn(`Failed to refresh pairings: ${errorText(error)}`));
      }, PAIRING_POLL_MS);
    }
    const sessionId = this.sessionActiveFor();
    if (sessionId !== this.sessionFor) {
      this.sessionFor = sessionId;
      if (sessionId) void this.fetchSession();
    }
  }

  /** The id whose session is followed: the latest pairing when paired and not lost. */
  private sessionActiveFor(): string | null {
    const latest = this.latestPairing;
    if (!latest || latest.state !== 'paired' || !latest.id || this.state.isSessionUnrecoverable) return null;
    return latest.id;
  }

  // --- Creating, finalising, unpairing ----------------------------------------------------------

  async handleSetupPairing(): Promise<void> {
    this.set({ isCreatingPairing: true });
    try {
      let answer: ServiceAnswer | undefined;
      try {
        answer = await this.env.request('POST', '/api/pairings/', {});
      } catch (error) {
        logger.error(`Could not create a pairing: ${errorText(error)}`);
      }
      if (!answer?.ok) {
        if (answer) logger.error(`Could not create a pairing: ${describe(answer)}`);
        this.env.toastError('Could not generate a pairing code');
        return;
      }
      if (!isInitialisedPairing(answer.data)) {
        // A code in a refused answer is still the user's to type at the EHR: the log keeps its shape only.
        const shown = isRecord(answer.data) && 'pairingCode' in answer.data ? { ...answer.data, pairingCode: maskValue(answer.data.pairingCode) } : answer.data;
        logger.error(`Pairing creation did not return a valid initialised pairing: ${JSON.stringify(shown)}`);
        this.env.toastError('Could not generate a pairing code');
        return;
      }
      const created = answer.data;
      const pairings = [...(this.state.pairings ?? [])];
      const at = pairings.findIndex((pairing) => pairing.id === created.id);
      if (at >= 0) pairings[at] = created;
      else pairings.push(created);
      this.set({ pairings, hasUnpaired: false });
      try {
        await this.env.updateDatasets();
      } catch (error) {
        logger.error(`Failed to update datasets: ${errorText(error)}`);
        this.env.toastError('Pairing code was created but your datasets could not be updated. Try again or restart the app.');
      }
    } finally {
      this.set({ isCreatingPairing: false });
    }
  }

  /** Reads the list again and answers whether a pairing is now paired. */
  async finalisePairing(): Promise<boolean> {
    this.set({ isFinalisingPairing: true });
    try {
      const pairings = await this.refreshPairings();
      const paired = activePairing(pairings) !== undefined;
      this.set({ unusedCode: paired ? null : (this.pairingCode ?? null) });
      return paired;
    } catch (error) {
      logger.error(`Failed to refresh pairings: ${errorText(error)}`);
      this.env.toastError('Could not check the pairing. Try again in a moment.');
      return false;
    } finally {
      this.set({ isFinalisingPairing: false });
    }
  }

  async unpair(): Promise<void> {
    const active = activePairing(this.state.pairings ?? []);
    if (!active) return;
    this.set({ isDeletingPairing: true });
    try {
      const answer = await this.env.request('DELETE', `/api/pairings/${encodeURIComponent(active.id)}`);
      if (!answer.ok) throw new Error(describe(answer));
      this.set({ hasUnpaired: true, accessToken: null, pairings: (this.state.pairings ?? []).filter((pairing) => pairing.state !== 'paired') });
      try {
        await this.call('cancel_ehr_token_refresh');
      } catch (error) {
        logger.warn(`Could not cancel the EHR token refresh: ${errorText(error)}`);
      }
    } catch (error) {
      logger.error(`Could not unpair from NextGen: ${errorText(error)}`);
      this.env.toastError('Could not unpair from NextGen');
    } finally {
      this.set({ isDeletingPairing: false });
    }
  }

  // --- The session ------------------------------------------------------------------------------

  /** Reads the active pairing's session and schedules the refresh at its expiry. */
  async fetchSession(): Promise<void> {
    const id = this.sessionActiveFor();
    if (!id) return;
    let answer: ServiceAnswer;
    try {
      answer = await this.env.request('GET', `/api/pairings/${encodeURIComponent(id)}/session`);
    } catch (error) {
      logger.warn(`Error fetching session for pairing ${id}: ${errorText(error)}`);
      return;
    }
    if (!answer.ok) {
      if (answer.status === 404 && isRecord(answer.data) && answer.data.errorCode === 'session_unrecoverable') {
        this.unrecoverableId = id;
        this.set({ isSessionUnrecoverable: true, accessToken: null });
        void this.refreshPairings().catch((error: unknown) => logger.warn(`Failed to refresh pairings: ${errorText(error)}`));
        return;
      }
      logger.warn(`Error fetching session for pairing ${id}: ${describe(answer)}`);
      return;
    }
    const session = (isRecord(answer.data) ? answer.data : {}) as PairingSession;
    this.set({ accessToken: typeof session.accessToken === 'string' ? session.accessToken : null });
    const started = Date.parse(session.timestamp ?? '');
    if (typeof session.expiresIn !== 'number' || !Number.isFinite(session.expiresIn) || Number.isNaN(started)) {
      logger.warn(`Session for pairing ${id} missing expiry information`);
      return;
    }
    const expiresAt = new Date(started + session.expiresIn * 1000).toISOString();
    logger.info(`Scheduling EHR token refresh for pairing ${id}, expires at ${expiresAt}`);
    try {
      await this.call('schedule_ehr_token_refresh', { token: { refreshToken: null, accessToken: '', expiresAt } });
    } catch (error) {
      logger.warn(`Error scheduling token refresh: ${errorText(error)}`);
    }
  }

  async handleTokenRefreshEvent(): Promise<void> {
    const id = this.latestPairing?.id;
    if (!id) {
      logger.warn('Received scheduled EHR token refresh event but no pairing ID available');
      return;
    }
    logger.info(`Received scheduled EHR token refresh event for pairing ${id}`);
    try {
      await this.fetchSession();
    } catch (error) {
      logger.warn(`Error refreshing EHR session: ${errorText(error)}`);
    }
  }
}
