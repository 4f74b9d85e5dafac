// The EHR page's scope view: what the current token grants, read from its claims when it is a
// compact JWS, against the configured scopes.

/** Splits a scope list on white space, empty items dropped, duplicates removed, order kept. */
export function splitScopes(text: string): string[] {
  return [...new Set(text.split(/\s+/).filter((scope) => scope !== ''))];
}

function base64UrlDecode(part: string): string {
  const padded = part.replace(/-/g, '+').replace(/_/g, '/').padEnd(Math.ceil(part.length / 4) * 4, '=');
  const binary = atob(padded);
  const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

/** The scopes a compact JWS access token grants (`scope`, else `scp`); null when not known. */
export function grantedScopes(accessToken: string | null | undefined): string[] | null {
  if (!accessToken) return null;
  const [, payload, ...rest] = accessToken.split('.');
  if (payload === undefined || rest.length !== 1) return null;
  let claims: unknown;
  try {
    claims = JSON.parse(base64UrlDecode(payload));
  } catch {
    return null;
  }
  if (claims === null || typeof claims !== 'object' || Array.isArray(claims)) return null;
  const { scope, scp } = claims as { scope?: unknown; scp?: unknown };
  if (typeof scope === 'string') return splitScopes(scope);
  if (typeof scp === 'string') return splitScopes(scp);
  if (Array.isArray(scp)) return splitScopes(scp.filter((item): item is string => typeof item === 'string').join(' '));
  return null;
}

export interface ScopeTag {
  scope: string;
  /** Configured but not on the current token. */
  notGranted: boolean;
}

export interface ScopeView {
  caption: string | null;
  tags: ScopeTag[];
}

export const NOT_GRANTED_TOOLTIP = 'Configured but not granted on the current token';

export function scopeView(configured: string, accessToken: string | null | undefined): ScopeView {
  const wanted = splitScopes(configured);
  const granted = grantedScopes(accessToken);
  if (granted === null) {
    return {
      caption: accessToken
        ? 'Granted scopes unavailable (token is not a JWT or has no scope claim); showing configured scopes'
        : 'Not connected; showing configured scopes',
      tags: wanted.map((scope) => ({ scope, notGranted: false })),
    };
  }
  const given = new Set(granted);
  return {
    caption: null,
    tags: [...granted.map((scope) => ({ scope, notGranted: false })), ...wanted.filter((scope) => !given.has(scope)).map((scope) => ({ scope, notGranted: true }))],
  };
}
