// A scripted identity provider behind the HTTP plugin double: discovery, token endpoint with
// the code and refresh grants. Tokens are JWT-shaped (unsigned: the client reads them as a
// token-endpoint answer over TLS and checks their claims, not a signature).
import type { FakeHttpAnswer, FakeHttpRequest, PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TEST_SETTINGS } from './fixtures';

const b64url = (value: unknown) =>
  btoa(JSON.stringify(value)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

export const jwt = (claims: Record<string, unknown>) => `${b64url({ alg: 'RS256', typ: 'JWT' })}.${b64url(claims)}.c2lnbmF0dXJl`;

const NS = TEST_SETTINGS.identity.claimNamespace;
const ISSUER = TEST_SETTINGS.identity.issuer;

export interface IdentityDouble {
  /** Token-endpoint requests, as form parameters. */
  tokenRequests: URLSearchParams[];
  /** Answer of the next token requests (default: new tokens). */
  next: ((form: URLSearchParams) => FakeHttpAnswer)[];
  expiresIn: number;
  user: { sub: string; username: string; email: string; emailVerified: boolean; extra?: Record<string, unknown> };
  accessToken(expSeconds: number, sub?: string): string;
}

export function installIdentityDouble(plugins: PluginDoubles, other: (r: FakeHttpRequest) => FakeHttpAnswer | Promise<FakeHttpAnswer> = () => ({ status: 404, body: '' })): IdentityDouble {
  let nonce = '';
  let counter = 0;
  const double: IdentityDouble = {
    tokenRequests: [],
    next: [],
    expiresIn: 3600,
    user: { sub: 'auth0|user-1', username: 'ada', email: 'ada@corvanta.test', emailVerified: true },
    accessToken: (exp, sub = double.user.sub) =>
      jwt({ iss: `${ISSUER}/`, sub, aud: TEST_SETTINGS.identity.audience, exp, iat: exp - 3600, [`${NS}username`]: double.user.username, [`${NS}user-id`]: sub, n: ++counter }),
  };
  const tokens = () => {
    const now = Math.floor(Date.now() / 1000);
    return {
      access_token: double.accessToken(now + double.expiresIn),
      refresh_token: `refresh-${++counter}`,
      id_token: jwt({
        iss: ISSUER,
        aud: TEST_SETTINGS.identity.clientId,
        sub: double.user.sub,
        iat: now,
        exp: now + 36000,
        nonce,
        email: double.user.email,
        email_verified: double.user.emailVerified,
        [`${NS}username`]: double.user.username,
        [`${NS}app-metadata`]: {},
        ...double.user.extra,
      }),
      token_type: 'Bearer',
      expires_in: double.expiresIn,
      scope: 'openid profile email offline_access',
    };
  };
  plugins.http.answer((request) => {
    if (request.url === `${ISSUER}/.well-known/openid-configuration`) {
      return {
        status: 200,
        headers: [['content-type', 'application/json']],
        body: JSON.stringify({ issuer: ISSUER, authorization_endpoint: `${ISSUER}/authorize`, token_endpoint: `${ISSUER}/oauth/token`, jwks_uri: `${ISSUER}/.well-known/jwks.json` }),
      };
    }
    if (request.url === `${ISSUER}/oauth/token`) {
      const form = new URLSearchParams(new TextDecoder().decode(request.body!));
      double.tokenRequests.push(form);
      const scripted = double.next.shift();
      if (scripted) return scripted(form);
      return { status: 200, headers: [['content-type', 'application/json']], body: JSON.stringify(tokens()) };
    }
    return other(request);
  });
  // The nonce of the authorization request the page opened.
  const opened = plugins.opened;
  const push = opened.push.bind(opened);
  opened.push = (...urls: string[]) => {
    for (const url of urls) if (url.startsWith(`${ISSUER}/authorize`)) nonce = new URL(url).searchParams.get('nonce') ?? '';
    return push(...urls);
  };
  return double;
}
