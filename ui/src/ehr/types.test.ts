import { describe, expect, it } from 'vitest';
import { ehrConnectionRecordSchema, epicRegistrationSchema, nextgenEnterpriseRecordSchema, parseStoredToken, plainRecordSchema, serializeToken, smartClientRecordSchema } from './types';

describe('EHR connection record', () => {
  it.each([
    ['a SMART client', { base_url: 'https://f', client_id: 'c', scopes: ['a'], provider: 'epic r4', key_pair: { kid: 'k', private_key: {}, public_key: {} } }, smartClientRecordSchema],
    ['a SMART client without its key pair', { base_url: 'https://f', client_id: 'c', scopes: [], key_pair: null, list_resource_ids: null }, smartClientRecordSchema],
    ['NextGen enterprise', { base_url: 'https://n', provider: 'nextgen enterprise', enterprise_url: null, smart_on_fhir_url: 'https://s' }, nextgenEnterpriseRecordSchema],
    ['a plain record', { base_url: 'https://f', provider: 'generic r4', list_resource_ids: ['r1'] }, plainRecordSchema],
  ])('accepts %s', (_, record, shape) => {
    expect(ehrConnectionRecordSchema.safeParse(record).success).toBe(true);
    expect(shape.safeParse(record).success).toBe(true);
  });

  it.each([
    ['no base address', { provider: 'generic r4' }],
    ['a client id without scopes', { base_url: 'https://f', client_id: 'c' }],
    ['an unknown vendor', { base_url: 'https://f', provider: 'other r4' }],
    ['a client id with NextGen', { base_url: 'https://f', client_id: 'c', scopes: [], provider: 'nextgen enterprise' }],
  ])('refuses %s', (_, record) => {
    expect(ehrConnectionRecordSchema.safeParse(record).success).toBe(false);
  });
});

describe('stored records', () => {
  it('reads back a token written with its expiry as ISO text', () => {
    const token = { accessToken: 'a', refreshToken: null, expiresAt: new Date('2026-12-27T10:00:00.000Z') };
    expect(JSON.parse(serializeToken(token))).toEqual({ accessToken: 'a', refreshToken: null, expiresAt: '2026-12-27T10:00:00.000Z' });
    expect(parseStoredToken(serializeToken(token))).toEqual(token);
  });

  it.each([['not JSON', '{'], ['no expiry', '{"accessToken":"a"}'], ['an expiry that is no date', '{"accessToken":"a","expiresAt":"soon"}']])(
    'refuses a stored token with %s',
    (_, text) => {
      expect(() => parseStoredToken(text)).toThrow();
    },
  );

  it.each([
    ['an empty client id', { clientId: '', kid: 'k', publicKey: { kty: 'RSA' }, privateKey: { kty: 'RSA' } }],
    ['a key without kty', { clientId: 'c', kid: 'k', publicKey: {}, privateKey: { kty: 'RSA' } }],
    ['no kid', { clientId: 'c', publicKey: { kty: 'RSA' }, privateKey: { kty: 'RSA' } }],
  ])('refuses an Epic registration with %s', (_, record) => {
    expect(epicRegistrationSchema.safeParse(record).success).toBe(false);
  });
});
