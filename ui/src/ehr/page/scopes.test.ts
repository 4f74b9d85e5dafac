import { describe, expect, it } from 'vitest';
import { grantedScopes, scopeView, splitScopes } from './scopes';

const jws = (claims: unknown) => {
  const part = (value: unknown) => btoa(JSON.stringify(value)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
  return `${part({ alg: 'none' })}.${part(claims)}.sig`;
};

describe('scope view', () => {
  it.each([
    ['scope text', jws({ scope: 'patient/*.read  launch launch' }), ['patient/*.read', 'launch']],
    ['scp text', jws({ scp: 'a b' }), ['a', 'b']],
    ['scp list, non-text items left out', jws({ scp: ['a', 3, 'b'] }), ['a', 'b']],
    ['no scope claim', jws({ sub: 'x' }), null],
    ['not three parts', 'opaque-token', null],
    ['middle part not JSON', 'a.b.c', null],
    ['payload not an object', jws([1, 2]), null],
    ['no token', undefined, null],
  ])('%s', (_name, token, expected) => {
    expect(grantedScopes(token)).toEqual(expected);
  });

  it('shows the granted scopes, then each configured one not granted as a flagged tag', () => {
    expect(scopeView('a c', jws({ scp: ['a', 'b'] }))).toEqual({
      caption: null,
      tags: [
        { scope: 'a', notGranted: false },
        { scope: 'b', notGranted: false },
        { scope: 'c', notGranted: true },
      ],
    });
  });

  it('falls back to the configured scopes with a caption that says why', () => {
    expect(scopeView(' x  y x ', 'opaque').caption).toBe('Granted scopes unavailable (token is not a JWT or has no scope claim); showing configured scopes');
    expect(scopeView('x y', null)).toEqual({
      caption: 'Not connected; showing configured scopes',
      tags: [
        { scope: 'x', notGranted: false },
        { scope: 'y', notGranted: false },
      ],
    });
    expect(splitScopes('\t a \n b  a ')).toEqual(['a', 'b']);
  });
});
