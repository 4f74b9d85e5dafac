import { describe, expect, it } from 'vitest';
import { encodeBody, requestUrl, sendTesterRequest, type TesterRequest } from './fhirTester';

describe('FHIR request tester', () => {
  it.each([
    ['relative path, base without slash', 'https://fhir.test/r4', 'Patient?_count=1', 'https://fhir.test/r4/Patient?_count=1'],
    ['leading and trailing slashes meet once', 'https://fhir.test/r4//', '//metadata', 'https://fhir.test/r4/metadata'],
    ['blanks around both are trimmed', '  https://fhir.test/r4/ ', '  metadata ', 'https://fhir.test/r4/metadata'],
    ['an empty path is the base', 'https://fhir.test/r4/', '', 'https://fhir.test/r4'],
    ['an absolute address stands as it is', 'https://fhir.test/r4', ' HTTPS://other.test/Patient ', 'HTTPS://other.test/Patient'],
    ['http too', 'https://fhir.test', 'http://plain.test/x', 'http://plain.test/x'],
  ])('address: %s', (_name, base, path, expected) => {
    expect(requestUrl(base, path)).toBe(expected);
  });

  it.each([
    ['form: trimmed pairs, empty lines dropped, inner "=" encoded', 'POST', 'form', ' a = 1 \n\n b=x=y \n', { body: 'a=1&b=x%3Dy', contentType: 'application/x-www-form-urlencoded' }],
    ['FHIR JSON as typed', 'POST', 'fhir-json', '{ "resourceType": "Parameters" }', { body: '{ "resourceType": "Parameters" }', contentType: 'application/fhir+json' }],
    ['raw text as typed', 'POST', 'text', ' hello ', { body: ' hello ', contentType: 'text/plain' }],
    ['no body kind', 'POST', 'none', 'ignored', null],
    ['GET never sends a body', 'GET', 'form', 'a=1', null],
  ] as const)('body: %s', (_name, method, kind, text, expected) => {
    expect(encodeBody(method, kind, text)).toEqual(expected);
  });

  it.each([
    ['a form line without "="', 'form', 'a=1\nbroken', 'Invalid form line (expected key=value): broken'],
    ['JSON that does not parse', 'fhir-json', '{', /^Invalid JSON body: /],
  ] as const)('an encoding error sends nothing: %s', async (_name, kind, text, expected) => {
    const sent: string[] = [];
    const result = await sendTesterRequest(async (url) => (sent.push(url), new Response('')), { base: 'https://f.test', method: 'POST', path: 'x', bodyKind: kind, bodyText: text }, 't');
    expect(result.summary).toBe('Request not sent');
    expect(result.body).toMatch(expected);
    expect(sent).toEqual([]);
  });

  it('sends the token and the content type, times the request and pretty-prints JSON', async () => {
    const seen: { url: string; init?: RequestInit }[] = [];
    const clock = [100, 142.6];
    const request: TesterRequest = { base: 'https://f.test/r4/', method: 'POST', path: '/Patient/$match', bodyKind: 'fhir-json', bodyText: '{"resourceType":"Parameters"}' };
    const result = await sendTesterRequest(
      async (url, init) => {
        seen.push({ url, init });
        return new Response('{"total":1}', { status: 200, statusText: 'OK' });
      },
      request,
      'tok',
      () => clock.shift() ?? 0,
    );
    expect(seen[0]?.url).toBe('https://f.test/r4/Patient/$match');
    expect(seen[0]?.init?.headers).toEqual({ Authorization: 'Bearer tok', Accept: 'application/fhir+json', 'Content-Type': 'application/fhir+json' });
    expect(result).toEqual({ summary: 'POST https://f.test/r4/Patient/$match → 200 OK (43 ms)', body: '{\n  "total": 1\n}' });
  });

  it('shows a body that is not JSON as received, and a transport failure with its text', async () => {
    const get: TesterRequest = { base: 'https://f.test', method: 'GET', path: 'metadata', bodyKind: 'text', bodyText: 'dropped' };
    const plain = await sendTesterRequest(async (_url, init) => {
      expect(init?.body).toBeUndefined();
      expect(init?.headers).not.toHaveProperty('Content-Type');
      return new Response('<html>', { status: 502, statusText: 'Bad Gateway' });
    }, get, 't', () => 0);
    expect(plain).toEqual({ summary: 'GET https://f.test/metadata → 502 Bad Gateway (0 ms)', body: '<html>' });
    const failed = await sendTesterRequest(async () => Promise.reject(new Error('connection refused')), get, 't');
    expect(failed).toEqual({ summary: 'GET https://f.test/metadata → request failed', body: 'connection refused' });
  });
});
