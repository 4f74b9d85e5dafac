// The identity client: OAuth 2.0 authorization code with PKCE and refresh tokens at the
// platform's identity provider (oauth4webapi). The login page opens in the system browser; the
// browser comes back by deep link (or, in development builds, through the loopback listener).
// Discovery and token requests go through the program's HTTP plugin with the user's proxy.
import * as oauth from 'oauth4webapi';
import { proxiedFetch, type Fetcher } from '../api/proxiedFetch';
import { openUrl } from '../plugins/opener';
import type { WebSettings } from '../config/webSettings';
import { SCOPE, type Claims, type TokenCache } from './tokenCache';

/** How long a token or discovery request may take before it counts as timed out. */
export const REQUEST_TIMEOUT_MS = 15_000;

const MAX_PENDING_SIGN_INS = 5;

export class IdentityTimeoutError extends Error {
  constructor() {
    super('The identity provider did not answer in time');
    this.name = 'IdentityTimeoutError';
  }
}

interface Transaction {
  verifier: string;
  nonce: string;
  redirectUri: string;
}

export interface LoginOptions {
  redirectUri: string;
  screenHint?: 'signup';
}

export interface TokenAnswer {
  access_token: string;
  refresh_token?: string;
  expires_in?: number;
}

export class IdentityClient {
  private server: Promise<oauth.AuthorizationServer> | undefined;
  private readonly client: oauth.Client;
  private readonly transactions = new Map<string, Transaction>();
  private readonly options: { [oauth.customFetch]: typeof fetch; [oauth.allowInsecureRequests]?: boolean };

  constructor(
    private readonly settings: WebSettings,
    readonly cache: TokenCache,
    private readonly open: (url: string) => Promise<void> = openUrl,
    fetcher: Fetcher = proxiedFetch,
    private readonly now: () => number = Date.now,
  ) {
    this.client = { client_id: settings.identity.clientId, token_endpoint_auth_method: 'none' };
    const timed = async (url: string, init?: RequestInit) => {
      const timeout = AbortSignal.timeout(REQUEST_TIMEOUT_MS);
      try {
        return await fetcher(url, { ...init, signal: timeout });
      } catch (failure) {
        if (timeout.aborted) throw new IdentityTimeoutError();
        throw failure;
      }
    };
    this.options = {
      [oauth.customFetch]: timed as typeof fetch,
      // Plain http only for a development build's local identity provider.
      ...(settings.developmentBuild ? { [oauth.allowInsecureRequests]: true } : {}),
    };
  }

  private authorizationServer(): Promise<oauth.AuthorizationServer> {
    if (!this.server) {
      const issuer = new URL(this.settings.identity.issuer);
      const pending = oauth
        .discoveryRequest(issuer, { algorithm: 'oidc', ...this.options })
        .then((response) => oauth.processDiscoveryResponse(issuer, response))
        // The return link carries `code` and `state` only.
        .then((as) => ({ ...as, authorization_response_iss_parameter_supported: false }));
      this.server = pending;
      pending.catch(() => {
        if (this.server === pending) this.server = undefined;
      });
    }
    return this.server;
  }

  /** Builds the authorization request and hands it to the system browser. */
  async loginWithRedirect({ redirectUri, screenHint }: LoginOptions): Promise<void> {
    const as = await this.authorizationServer();
    if (!as.authorization_endpoint) throw new Error('The identity provider names no authorization endpoint');
    const verifier = oauth.generateRandomCodeVerifier();
    const state = oauth.generateRandomState();
    const nonce = oauth.generateRandomNonce();
    const url = new URL(as.authorization_endpoint);
    const params = {
      client_id: this.client.client_id,
      response_type: 'code',
      redirect_uri: redirectUri,
      scope: SCOPE,
      audience: this.settings.identity.audience,
      code_challenge: await oauth.calculatePKCECodeChallenge(verifier),
      code_challenge_method: 'S256',
      state,
      nonce,
      prompt: 'login',
      ...(screenHint ? { screen_hint: screenHint } : {}),
    };
    for (const [name, value] of Object.entries(params)) url.searchParams.set(name, value);
    this.transactions.set(state, { verifier, nonce, redirectUri });
    // Only the latest few sign-ins can still come back.
    for (const old of [...this.transactions.keys()].slice(0, -MAX_PENDING_SIGN_INS)) this.transactions.delete(old);
    await this.open(url.href);
  }

  /** Takes the redirect (a URL with `code` and `state`), exchanges the code and fills the cache. */
  async handleRedirectCallback(redirect: string): Promise<void> {
    const query = redirect.includes('?') ? redirect.slice(redirect.indexOf('?') + 1) : '';
    const incoming = new URLSearchParams(query);
    const state = incoming.get('state') ?? '';
    const transaction = this.transactions.get(state);
    if (!transaction) throw new Error('Invalid state');
    this.transactions.delete(state);
    const as = await this.authorizationServer();
    const params = oauth.validateAuthResponse(as, this.client, incoming, state);
    const response = await oauth.authorizationCodeGrantRequest(as, this.client, oauth.None(), params, transaction.redirectUri, transaction.verifier, this.options);
    const answer = await oauth.processAuthorizationCodeResponse(as, this.client, response, { expectedNonce: transaction.nonce, requireIdToken: true });
    const claims = oauth.getValidatedIdTokenClaims(answer) as unknown as Claims;
    const body = {
      access_token: answer.access_token,
      ...(answer.refresh_token ? { refresh_token: answer.refresh_token } : {}),
      scope: answer.scope ?? SCOPE,
      expires_in: answer.expires_in ?? 0,
      token_type: answer.token_type,
      audience: this.settings.identity.audience,
      client_id: this.client.client_id,
      id_token: answer.id_token,
      decodedToken: { claims },
    };
    this.cache.set(this.cache.keys.user, { id_token: answer.id_token, decodedToken: { claims, user: claims } });
    this.cache.set(this.cache.keys.main, { body, expiresAt: Math.floor(this.now() / 1000) + (answer.expires_in ?? 0) });
  }

  /** A new access token by the refresh-token grant, bypassing the cache; the answer lands in it. */
  async refresh(): Promise<TokenAnswer> {
    const entry = this.cache.get(this.cache.keys.main) as { body?: { refresh_token?: string } } | undefined;
    const refreshToken = entry?.body?.refresh_token;
    if (!refreshToken) throw new Error('Missing Refresh Token');
    const as = await this.authorizationServer();
    const response = await oauth.refreshTokenGrantRequest(as, this.client, oauth.None(), refreshToken, this.options);
    const answer = await oauth.processRefreshTokenResponse(as, this.client, response);
    if (!answer.access_token) throw new Error('The refresh answer holds no access token');
    const body = {
      access_token: answer.access_token,
      refresh_token: answer.refresh_token ?? refreshToken,
      scope: answer.scope ?? SCOPE,
      expires_in: answer.expires_in ?? 0,
      token_type: answer.token_type,
      audience: this.settings.identity.audience,
      client_id: this.client.client_id,
    };
    this.cache.set(this.cache.keys.main, { body, expiresAt: Math.floor(this.now() / 1000) + (answer.expires_in ?? 0) });
    return { access_token: answer.access_token, refresh_token: body.refresh_token, expires_in: answer.expires_in };
  }

  /** The signed-in user's ID-token claims, if any. */
  user(): Claims | undefined {
    const entry = this.cache.get(this.cache.keys.user) as { decodedToken?: { claims?: Claims } } | undefined;
    return entry?.decodedToken?.claims;
  }

  /**
   * Clears the cached session (no identity-provider page is opened). A sign-in started just
   * before (the verify-email screen signs out and in again) keeps its pending request.
   */
  logout(): void {
    for (const key of this.cache.allKeys()) this.cache.remove(key);
  }
}
