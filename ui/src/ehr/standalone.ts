// The SMART on FHIR standalone connection: the login in the system browser, the code exchange,
// the token kept in the secret `smart-standalone` with its scheduled refresh, the refresh (by
// refresh token, or Epic's jwt-bearer grant with a registered client), and the waiting for locked
// secrets. React-free: `EhrTokenProvider` holds one and renders its snapshot.
import { format } from 'date-fns';
import { invoke } from '../bridge';
import { directFetch, type Fetcher } from '../api/proxiedFetch';
import { withoutQuery } from '../api/urls';
import { onOpenUrl } from '../plugins/deepLink';
import { listen } from '../plugins/event';
import { openUrl } from '../plugins/opener';
import { localSecretStore, type LocalSecretStore } from '../secrets/secretStore';
import { ensureSecretsReady } from './secretsReady';
import { errorText, logger } from '../telemetry/logger';
import { maskText } from '../telemetry/masking';
import { DATE, TIME } from '../util/dates';
import { registerEpicClient, signClientAssertion } from './epic';
import { challengeOf, makeVerifier } from './pkce';
import { redactedText, redactTokenResponse } from './redaction';
import {
  basicAuthorization,
  FORM_CONTENT_TYPE,
  isRecord,
  nonBlankText,
  positiveNumber,
  postForm,
  refusalText,
  type FormAnswer,
} from './tokenHttp';
import {
  epicRegistrationSchema,
  failure,
  parseStoredToken,
  scheduledToken,
  SECRET_EPIC_REGISTRATION,
  SECRET_TOKEN,
  serializeToken,
  type DebugConfig,
  type EhrToken,
  type EpicRegistration,
  type RefreshFailure,
  type RefreshResult,
  type StandaloneConfig,
} from './types';
import { vendorErrorText } from './vendorErrors';

export const DEEP_LINK_PREFIX = 'corvanta-app://smart-standalone';
export const DEVELOPMENT_REDIRECT_URI = 'http://localhost:29208';
const UNEXPECTED_LOGIN_ERROR = 'An unexpected error occurred. Please retry and contact Corvanta if the issue persists.';
const JWT_BEARER = 'urn:ietf:params:oauth:grant-type:jwt-bearer';

const errorName = (error: unknown): string => (error instanceof Error ? error.name : errorText(error));

/** Vendors whose token endpoint wants the client's id and secret as a Basic header. */
const BASIC_AUTH_VENDORS: Record<string, string> = {
  'nextech intellechartpro r4': 'Nextech',
  'advancedmd r4': 'AdvancedMD',
};
const basicVendor = (provider: string): string | undefined => (Object.hasOwn(BASIC_AUTH_VENDORS, provider) ? BASIC_AUTH_VENDORS[provider] : undefined);
/** AdvancedMD's login takes no PKCE. */
export const usesPkce = (config: StandaloneConfig) => config.provider !== 'advancedmd r4';

export interface StandaloneEnv {
  config: StandaloneConfig | null;
  debug: DebugConfig;
  /** The hub's web address: the production redirect is its `/logged-in-ehr` page. */
  hubUrl: string;
  developmentBuild: boolean;
  /** Sets the lock context's `ehrWaitingForUnlock`. */
  setWaitingForUnlock(waiting: boolean): void;
  /** The local pod's `updateAllDatasetsWithNewEHRConfig`. */
  updateDatasets(config: StandaloneConfig, isPairing: boolean): Promise<void>;
  fetcher?: Fetcher;
  store?: LocalSecretStore;
}

export interface StandaloneSnapshot {
  token: EhrToken | null;
  loginError: string | null;
}

interface PendingLogin {
  state: string;
  verifier: string | null;
  redirectUri: string;
  stop(): void;
}

export class StandaloneConnection {
  private env: StandaloneEnv;
  private token: EhrToken | null = null;
  private jobId: string | null = null;
  private loginError: string | null = null;
  private refreshWaitsForUnlock = false;
  private login: PendingLogin | null = null;
  private redirect: Promise<void> = Promise.resolve();
  private refreshing: Promise<RefreshResult | undefined> | null = null;
  private snapshot: StandaloneSnapshot = { token: null, loginError: null };
  private readonly listeners = new Set<() => void>();

  constructor(env: StandaloneEnv) {
    this.env = env;
  }

  /** New flags or callbacks; the token, job and login error stay. */
  update(env: Partial<StandaloneEnv>): void {
    this.env = { ...this.env, ...env };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): StandaloneSnapshot => this.snapshot;

  private changed(): void {
    if (this.snapshot.token === this.token && this.snapshot.loginError === this.loginError) return;
    this.snapshot = { token: this.token, loginError: this.loginError };
    for (const listener of [...this.listeners]) listener();
  }

  private setLoginError(text: string | null): void {
    this.loginError = text;
    this.changed();
  }

  /** Ends a login still waiting for its redirect. */
  dispose(): void {
    this.login?.stop();
    this.login = null;
  }

  private get fetcher(): Fetcher {
    return this.env.fetcher ?? directFetch;
  }

  private get store(): LocalSecretStore {
    return this.env.store ?? localSecretStore;
  }

  private get name(): string {
    return this.env.config?.name ?? '';
  }

  isConnected(now = Date.now()): boolean {
    return this.token !== null && this.token.expiresAt.getTime() > now;
  }

  // --- Locked secrets ---------------------------------------------------------------------------

  ensureSecretsReady(): Promise<boolean> {
    return ensureSecretsReady(this.store, this.env.setWaitingForUnlock);
  }

  /** What each unlock attempt runs (and once at start). */
  async load(): Promise<void> {
    if (!(await this.ensureSecretsReady())) return;
    const held = this.token;
    if (held) {
      try {
        await this.store.storeSecret(SECRET_TOKEN, serializeToken(held));
        const config = this.env.config;
        if (config?.dynamicClientRegistrationUrl) {
          const registered = await this.ensureRegistration(config, held.accessToken);
          if (!held.refreshToken && !registered) this.setNotRenewable(held.expiresAt);
        }
      } catch (error) {
        logger.warn(`Could not store the EHR token after an unlock: ${errorName(error)}`);
      }
      if (this.refreshWaitsForUnlock) {
        this.refreshWaitsForUnlock = false;
        await this.handleTokenRefreshEvent();
      }
      return;
    }
    const stored = await this.store.readSecret(SECRET_TOKEN);
    if (stored === null) return;
    logger.info('EHR token found, parsing EHR token');
    let token: EhrToken;
    try {
      token = parseStoredToken(stored);
    } catch (error) {
      logger.warn(`Error parsing EHR token: ${errorText(error)}`);
      return;
    }
    this.token = token;
    this.changed();
    await this.schedule(token);
  }

  // --- Login ------------------------------------------------------------------------------------

  /** Opens the EHR's login page in the system browser and waits for its redirect. */
  async getToken(): Promise<void> {
    const config = this.env.config;
    if (!config) {
      logger.error('EHR authentication config is not available');
      return;
    }
    this.dispose();
    // A fresh state for every login: a link that does not carry it is not taken.
    const state = crypto.randomUUID();
    const verifier = usesPkce(config) ? makeVerifier() : null;
    const redirectUri = this.env.developmentBuild ? DEVELOPMENT_REDIRECT_URI : `${this.env.hubUrl}/logged-in-ehr`;
    const login: PendingLogin = { state, verifier, redirectUri, stop: () => undefined };
    this.login = login;
    const finish = () => {
      login.stop();
      if (this.login === login) this.login = null;
    };

    if (this.env.developmentBuild) {
      try {
        await invoke('start_local_oauth_server', { redirectPath: 'logged-in-ehr' });
      } catch (error) {
        logger.info(`Error starting local oauth server: ${errorText(error)}`);
      }
      try {
        login.stop = await listen<string>('oauth_redirect_uri', (payload) => {
          finish();
          void invoke('stop_local_oauth_server').catch(() => undefined);
          this.redirect = this.handleRedirect(String(payload).slice(1), login);
        });
      } catch (error) {
        logger.error(`Could not listen for the login's redirect: ${errorText(error)}`);
        finish();
        this.setLoginError(UNEXPECTED_LOGIN_ERROR);
        return;
      }
    } else {
      login.stop = onOpenUrl((links) => {
        logger.info(`Received deeplink event: ${links.map(withoutQuery).join(', ')}`);
        const link = links[0];
        if (!link?.startsWith(DEEP_LINK_PREFIX)) return;
        finish();
        const at = link.indexOf('?');
        this.redirect = this.handleRedirect(at < 0 ? '' : link.slice(at), login);
      });
    }
    if (this.login !== login) {
      login.stop();
      return;
    }

    const url = new URL(config.authorizationUrl);
    url.searchParams.set('aud', config.audience);
    url.searchParams.set('response_type', 'code');
    url.searchParams.set('client_id', config.clientId);
    url.searchParams.set('scope', config.smartScopes);
    url.searchParams.set('redirect_uri', redirectUri);
    if (verifier) {
      url.searchParams.set('code_challenge', await challengeOf(verifier));
      url.searchParams.set('code_challenge_method', 'S256');
    }
    url.searchParams.set('state', state);
    logger.info(`Opening browser on login page: ${withoutQuery(url.toString())}`);
    try {
      await openUrl(url.toString());
    } catch (error) {
      logger.error('Error opening browser on login page', undefined, error);
    }
  }

  /** Settles once the last redirect taken has been handled. */
  get redirectHandled(): Promise<void> {
    return this.redirect;
  }

  /** The redirect's query, for the login that was waiting for it. */
  async handleRedirect(query: string, login: Pick<PendingLogin, 'state' | 'verifier' | 'redirectUri'>): Promise<void> {
    const config = this.env.config;
    if (!config) return;
    try {
      const params = new URLSearchParams(query);
      const code = params.get('error');
      if (code !== null) {
        const { text, known } = vendorErrorText(config.name, code, params.get('error_description'));
        if (!known) logger.error('Unknown error code received from EHR');
        const fields = Object.fromEntries([...params].filter(([field]) => field !== 'code' && field !== 'state'));
        logger.error(`Error linking to EHR. Received params: ${JSON.stringify(fields)}`);
        this.setLoginError(text);
        return;
      }
      const received = params.get('state');
      if (received !== login.state) {
        this.setLoginError('Synchronization failed. Please try again.');
        // The values themselves stay out of the log: the state guards the login.
        logger.error('OAuth state mismatch', { expectedType: typeof login.state, receivedType: received === null ? 'null' : typeof received });
        return;
      }
      await this.exchangeCode(config, params.get('code') ?? '', login);
    } catch (error) {
      logger.error(`Error handling redirect: ${errorText(error)}`);
      this.setLoginError(UNEXPECTED_LOGIN_ERROR);
    }
  }

  private async exchangeCode(config: StandaloneConfig, code: string, login: Pick<PendingLogin, 'verifier' | 'redirectUri'>): Promise<void> {
    const debug = this.env.debug;
    const body: [string, string][] = [
      ['client_id', config.clientId],
      ['grant_type', 'authorization_code'],
      ['code', code],
      ['redirect_uri', login.redirectUri],
    ];
    if (login.verifier) body.push(['code_verifier', login.verifier]);
    body.push(...Object.entries(debug.additionalSearchParams ?? {}));
    const headers: [string, string][] = [['Content-Type', FORM_CONTENT_TYPE]];
    const basic = basicVendor(config.provider);
    if (basic) {
      headers.push(['Authorization', basicAuthorization(config.clientId, config.secret)]);
      logger.info(`Using authorization header in token request for ${basic}`);
    } else {
      logger.info('Using standard token request configuration');
    }
    headers.push(...Object.entries(debug.additionalHeaders ?? {}));
    if (debug.debugLogging) {
      logger.info('EHR Token requested with body', {
        body: Object.fromEntries(body.map(([field, value]) => [field, MASKED_FIELDS.has(field) ? maskText(value) : value])),
        headers: Object.fromEntries(headers.map(([field, value]) => [field, field.toLowerCase() === 'authorization' ? maskText(value) : value])),
      });
    }

    const answer = await postForm(this.fetcher, config.tokenUrl, body, headers);
    if (answer.kind === 'network') throw answer.error;
    if (answer.kind === 'unparsable') throw answer.error;
    const json = answer.json;
    const fields = isRecord(json) ? json : {};
    // A token needs a positive lifetime too: without one its expiry is no date.
    if (!nonBlankText(fields.access_token) || !positiveNumber(fields.expires_in)) {
      if (fields.error !== undefined) {
        logger.error(`Error found in token API call response: ${redactedText(json)}`);
        const { text } = vendorErrorText(config.name, String(fields.error), typeof fields.error_description === 'string' ? fields.error_description : null);
        this.setLoginError(text);
      } else {
        logger.error(`No token found in response: ${redactedText(json)}`);
        this.setLoginError(`Unexpected response from ${config.name}`);
      }
      return;
    }
    const token: EhrToken = {
      accessToken: fields.access_token,
      refreshToken: nonBlankText(fields.refresh_token) ? fields.refresh_token : null,
      expiresAt: new Date(Date.now() + fields.expires_in * 1000),
    };
    logger.info(`Storing new token (${redactedText(json)}) & scheduling next EHR token refresh`);
    this.loginError = null;
    await this.storeAndSchedule(token);
    try {
      await this.env.updateDatasets(config, false);
    } catch (error) {
      logger.warn(`Could not update the datasets' EHR settings: ${errorText(error)}`);
    }

    let renewable = token.refreshToken !== null;
    if (config.dynamicClientRegistrationUrl) {
      if (!(await this.ensureSecretsReady())) return;
      try {
        if (await this.ensureRegistration(config, token.accessToken)) renewable = true;
      } catch (error) {
        logger.warn(`Could not check the Epic dynamic client registration: ${errorName(error)}`);
      }
    }
    if (!renewable) {
      logger.error('EHR authorization established without any way to refresh or re-mint the token; connection will expire and cannot be auto-refreshed', {
        grantedScope: fields.scope,
        expiresIn: fields.expires_in,
        response: redactTokenResponse(json),
        requestedScopes: config.smartScopes,
      });
      this.setNotRenewable(token.expiresAt);
    }
  }

  private setNotRenewable(expiresAt: Date): void {
    this.setLoginError(
      `Your ${this.name} connection was successful, but we were unable to establish a session that renews automatically. This session will expire on ${format(expiresAt, DATE)} at ${format(expiresAt, TIME)}. Corvanta has been alerted to this issue.`,
    );
  }

  // --- Keeping the token ------------------------------------------------------------------------

  private async schedule(token: EhrToken): Promise<void> {
    logger.info('Scheduling next EHR token refresh');
    this.jobId = await invoke('schedule_ehr_token_refresh', { token: scheduledToken(token) });
  }

  private async storeAndSchedule(token: EhrToken): Promise<void> {
    this.token = token;
    this.refreshWaitsForUnlock = false;
    this.changed();
    if (await this.ensureSecretsReady()) {
      try {
        await this.store.storeSecret(SECRET_TOKEN, serializeToken(token));
      } catch (error) {
        logger.warn(`Unable to persist EHR token between restarts: ${errorName(error)}`);
      }
    }
    await this.schedule(token);
  }

  // --- Epic registration ------------------------------------------------------------------------

  private async loadRegistration(): Promise<EpicRegistration | null> {
    const text = await this.store.readSecret(SECRET_EPIC_REGISTRATION);
    if (text === null) return null;
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    const checked = epicRegistrationSchema.safeParse(parsed);
    if (checked.success) return checked.data;
    logger.warn('Stored Epic dynamic client registration failed validation, will re-register');
    return null;
  }

  /** Answers whether a registration exists, registering one with `accessToken` when none does. */
  private async ensureRegistration(config: StandaloneConfig, accessToken: string): Promise<boolean> {
    if (await this.loadRegistration()) return true;
    logger.info('No Epic dynamic client registration found, registering now');
    return (await this.register(config, accessToken)) !== null;
  }

  private async register(config: StandaloneConfig, accessToken: string): Promise<EpicRegistration | null> {
    const registration = await registerEpicClient(this.fetcher, config.dynamicClientRegistrationUrl!, config.clientId, accessToken);
    if (!registration) return null;
    try {
      await this.store.storeSecret(SECRET_EPIC_REGISTRATION, JSON.stringify(registration));
    } catch (error) {
      logger.error('Error registering Epic dynamic client', undefined, error);
      return null;
    }
    logger.info('Registered Epic dynamic client');
    return registration;
  }

  // --- Refresh ----------------------------------------------------------------------------------

  /** Refreshes the token; answers the new token or why it could not. */
  async refreshEHROAuthToken(tokenUrl: string, refreshToken: string | null): Promise<RefreshResult> {
    logger.info('refreshEHROAuthToken: Refreshing EHR OAuth token');
    const config = this.env.config;
    if (config?.dynamicClientRegistrationUrl) {
      if (!(await this.ensureSecretsReady())) {
        this.refreshWaitsForUnlock = true;
      } else {
        const minted = await this.refreshByRegistration(config, tokenUrl);
        if (minted) return minted;
      }
    }
    return this.refreshByRefreshToken(config, tokenUrl, refreshToken);
  }

  /** Epic's jwt-bearer grant; undefined when there is no registration to use. */
  private async refreshByRegistration(config: StandaloneConfig, tokenUrl: string): Promise<RefreshResult | undefined> {
    let registration: EpicRegistration | null;
    try {
      await this.store.unlock();
      registration = await this.loadRegistration();
    } catch (error) {
      logger.warn(`Error loading Epic dynamic client registration, falling back to standard refresh: ${errorText(error)}`);
      return undefined;
    }
    const current = this.token;
    if (!registration && current) {
      logger.info('No Epic dynamic client registration found at refresh time; retrying registration with the current access token');
      registration = await this.register(config, current.accessToken);
      if (!registration) {
        logger.error('Retrying Epic dynamic client registration at refresh time failed');
        this.setNotRenewable(current.expiresAt);
      }
    }
    if (!registration) return undefined;

    let assertion: string;
    try {
      assertion = await signClientAssertion(registration, tokenUrl);
    } catch (error) {
      logger.warn(`Error loading Epic dynamic client registration, falling back to standard refresh: ${errorText(error)}`);
      return undefined;
    }
    logger.info(`Minting Epic access token via jwt-bearer grant (clientId: ${registration.clientId})`);
    const answer = await postForm(
      this.fetcher,
      tokenUrl,
      [
        ['grant_type', JWT_BEARER],
        ['client_id', registration.clientId],
        ['assertion', assertion],
      ],
      [['Content-Type', FORM_CONTENT_TYPE]],
    );
    const checked = await this.checkRefreshAnswer(answer, {
      network: 'Error refreshing EHR OAuth token via Epic dynamic client registration',
      unparsable: (status, statusText) => `Failed to parse Epic token response (${status} ${statusText}) as JSON`,
    });
    if (!checked.ok) return checked;
    const token: EhrToken = { accessToken: checked.accessToken, refreshToken: null, expiresAt: new Date(Date.now() + checked.expiresIn * 1000) };
    return this.keepRefreshed(token, 'EHR OAuth token refreshed via Epic dynamic client registration');
  }

  private async refreshByRefreshToken(config: StandaloneConfig | null, tokenUrl: string, refreshToken: string | null): Promise<RefreshResult> {
    if (!refreshToken) {
      logger.error('Cannot refresh EHR OAuth token: no refresh token and no dynamic client registration');
      return this.refreshFailed(failure('No refresh token or dynamic client registration available', 'ehr_error'));
    }
    const body: [string, string][] = [
      ['grant_type', 'refresh_token'],
      ['refresh_token', refreshToken],
    ];
    const headers: [string, string][] = [['Content-Type', FORM_CONTENT_TYPE]];
    const basic = config ? basicVendor(config.provider) : undefined;
    if (config && basic) headers.push(['Authorization', basicAuthorization(config.clientId, config.secret)]);
    else if (config) body.push(['client_id', config.clientId]);
    logger.info('Refreshing EHR OAuth token with body', {
      body: Object.fromEntries(body.map(([field, value]) => [field, field === 'refresh_token' ? maskText(value) : value])),
      headers: Object.fromEntries(headers.map(([field, value]) => [field, field === 'Authorization' ? maskText(value) : value])),
    });
    const answer = await postForm(this.fetcher, tokenUrl, body, headers);
    const checked = await this.checkRefreshAnswer(answer, {
      network: 'Error refreshing EHR OAuth token',
      unparsable: (status, statusText) => `Failed to parse EHR token response (${status} ${statusText}) as JSON`,
    });
    if (!checked.ok) return checked;
    let next = checked.refreshToken;
    if (!next) {
      logger.warn('EHR token response missing refresh_token; will reuse existing refresh token for next refresh');
      next = refreshToken;
    }
    const token: EhrToken = { accessToken: checked.accessToken, refreshToken: next, expiresAt: new Date(Date.now() + checked.expiresIn * 1000) };
    return this.keepRefreshed(token, 'EHR OAuth token refreshed');
  }

  private async checkRefreshAnswer(
    answer: FormAnswer,
    texts: { network: string; unparsable: (status: number, statusText: string) => string },
  ): Promise<(RefreshFailure) | { ok: true; accessToken: string; expiresIn: number; refreshToken: string | null }> {
    if (answer.kind === 'network') {
      logger.error(texts.network, undefined, answer.error);
      return this.refreshFailed(failure(errorText(answer.error), 'network_error'));
    }
    if (answer.kind === 'unparsable') {
      const text = texts.unparsable(answer.status, answer.statusText);
      logger.error(text);
      return this.refreshFailed(failure(text, answer.ok ? 'internal_error' : 'ehr_error'));
    }
    const fields = isRecord(answer.json) ? answer.json : {};
    if (!answer.ok || fields.error !== undefined) {
      const text = refusalText(answer.json, answer.status, answer.statusText);
      if (fields.error === 'invalid_client' || fields.error === 'unauthorized_client') await this.dropRegistration();
      logger.error('EHR token refresh request failed', { status: answer.status, response: redactTokenResponse(answer.json) });
      return this.refreshFailed(failure(text, 'ehr_error'));
    }
    if (!nonBlankText(fields.access_token) || !positiveNumber(fields.expires_in)) {
      const text = 'Unexpected EHR token response: missing access_token or expires_in';
      logger.error(text, { response: redactTokenResponse(answer.json) });
      return this.refreshFailed(failure(text, 'internal_error'));
    }
    return {
      ok: true,
      accessToken: fields.access_token,
      expiresIn: fields.expires_in,
      refreshToken: nonBlankText(fields.refresh_token) ? fields.refresh_token : null,
    };
  }

  /** A refused registration: cleared, so that the next login registers again. */
  private async dropRegistration(): Promise<void> {
    logger.warn('Epic dynamic client registration is no longer valid; clearing it so the next login re-registers');
    try {
      await this.store.deleteSecret(SECRET_EPIC_REGISTRATION);
    } catch (error) {
      logger.error(`Error clearing invalid Epic dynamic client registration: ${errorText(error)}`);
    }
    this.setLoginError(`Your ${this.name} connection is no longer valid. Please reconnect.`);
  }

  /** A failed refresh leaves its text as the login error, unless a more telling one is shown. */
  private refreshFailed(result: RefreshFailure): RefreshFailure {
    if (this.loginError === null) this.setLoginError(result.error);
    return result;
  }

  private async keepRefreshed(token: EhrToken, line: string): Promise<RefreshResult> {
    try {
      await this.storeAndSchedule(token);
    } catch (error) {
      logger.error(`Error storing refreshed EHR token: ${errorText(error)}`);
      return failure(errorText(error), 'internal_error');
    }
    logger.info(line, { expiresAt: token.expiresAt.toISOString() });
    this.setLoginError(null);
    return { ok: true, token };
  }

  /**
   * The scheduler's `ehrTokenRefresh`; undefined when no refresh was possible. Calls while a
   * refresh runs share it: a refresh token the first one spent is not sent again.
   */
  handleTokenRefreshEvent(): Promise<RefreshResult | undefined> {
    if (!this.refreshing) {
      const run = this.refreshOnce();
      this.refreshing = run;
      const done = () => {
        if (this.refreshing === run) this.refreshing = null;
      };
      run.then(done, done);
    }
    return this.refreshing;
  }

  private async refreshOnce(): Promise<RefreshResult | undefined> {
    logger.info('Received EHR token refresh event from backend');
    const config = this.env.config;
    const token = this.token;
    if (!config || !token) {
      logger.warn('Refresh requested but no EHR token or config available. Has the user disconnected their EHR account?');
      this.setLoginError('EHR connection has been lost, please reconnect.');
      return undefined;
    }
    if (token.refreshToken || config.dynamicClientRegistrationUrl) {
      logger.info('handleTokenRefreshEvent: Refreshing EHR OAuth token');
      return this.refreshEHROAuthToken(config.tokenUrl, token.refreshToken);
    }
    logger.warn('No refresh token available, unable to refresh EHR OAuth token');
    return undefined;
  }

  // --- The orchestrator's token requests --------------------------------------------------------

  get currentToken(): EhrToken | null {
    return this.token;
  }

  get scheduledJobId(): string | null {
    return this.jobId;
  }

  // --- Disconnect -------------------------------------------------------------------------------

  async disconnect(): Promise<void> {
    logger.info('Disconnecting EHR');
    try {
      await invoke('cancel_ehr_token_refresh');
    } catch (error) {
      logger.warn(`Could not cancel the EHR token refresh: ${errorText(error)}`);
    }
    this.jobId = null;
    await this.store.deleteSecret(SECRET_TOKEN);
    this.token = null;
    this.loginError = null;
    this.changed();
  }
}

/** Request fields whose values log lines mask. */
const MASKED_FIELDS = new Set(['code', 'code_verifier', 'client_secret']);
