import { describe, expect, it } from 'vitest';
import { apiBase, apiUrl, requestHeaders, resolveUrl, tokenAllowedFor, withoutQuery } from './urls';
import { TEST_SETTINGS } from '../testing/fixtures';

const config = TEST_SETTINGS;

describe('resolveUrl and apiUrl', () => {
  it.each([
    ['', 'https://hub.test', ''],
    ['HTTPS://x/y', 'https://hub.test', 'HTTPS://x/y'],
    ['http://localhost:29207/health', 'https://hub.test', 'http://localhost:29207/health'],
    ['/api/a', '', '/api/a'],
    ['/api/a', 'https://hub.test', 'https://hub.test/api/a'],
  ])('resolveUrl(%j, %j) is %j', (path, base, expected) => expect(resolveUrl(path, base)).toBe(expected));

  it('names the three APIs and nothing else', () => {
    expect(apiBase(config, 'hub')).toBe('https://hub.test');
    expect(apiBase(config, 'am')).toBe('https://am.test');
    expect(apiBase(config, 'smartonfhir')).toBe('https://smart.test');
    expect(apiBase(config, 'other')).toBe('');
    expect(apiUrl(config, 'am', '/x')).toBe('https://am.test/x');
  });
});

describe('requestHeaders', () => {
  it('adds JSON, bearer and user agent, but no user agent to OPTIONS', () => {
    expect(requestHeaders({ authToken: 't', userAgent: 'UA' })).toEqual({
      Accept: 'application/json',
      'Content-Type': 'application/json',
      authorization: 'Bearer t',
      'user-agent': 'UA',
    });
    expect(requestHeaders({ jsonContent: false, userAgent: 'UA', method: 'options' })).toEqual({});
  });
});

describe('tokenAllowedFor', () => {
  it.each([
    ['https://hub.test/api/projects', true],
    ['https://am.test/x', true],
    ['https://smart.test/x', true],
    ['https://hub.test.evil.example/api', false],
    ['http://hub.test/api', false],
    ['https://elsewhere.example/api', false],
    ['not a url', false],
  ])('%s: %s', (url, allowed) => expect(tokenAllowedFor(url, config)).toBe(allowed));
});

it('withoutQuery drops query and fragment', () => {
  expect(withoutQuery('corvanta-app://logged-in?code=abc&state=def')).toBe('corvanta-app://logged-in');
  expect(withoutQuery('corvanta-app://projects/7#x')).toBe('corvanta-app://projects/7');
  expect(withoutQuery('corvanta-app://projects/7')).toBe('corvanta-app://projects/7');
});
