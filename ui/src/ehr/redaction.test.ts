import { describe, expect, it } from 'vitest';
import { redactTokenResponse } from './redaction';

describe('token answer redaction', () => {
  it('keeps the describing fields and masks every other by its shape', () => {
    expect(
      redactTokenResponse({
        access_token: 'abcd',
        refresh_token: 'xy',
        id_token: 12345,
        patient: { id: 1 },
        roles: ['a'],
        need_patient_banner: true,
        extra: null,
        token_type: 'Bearer',
        expires_in: 3600,
        scope: 'patient/*.read',
        error: 'e',
        error_description: 'd',
        error_uri: 'u',
      }),
    ).toEqual({
      access_token: '****',
      refresh_token: '**',
      id_token: '00000',
      patient: '{...}',
      roles: '[...]',
      need_patient_banner: true,
      extra: '',
      token_type: 'Bearer',
      expires_in: 3600,
      scope: 'patient/*.read',
      error: 'e',
      error_description: 'd',
      error_uri: 'u',
    });
  });

  it.each([
    ['a text', 'secret', '******'],
    ['a list', ['a'], '[...]'],
    ['null', null, ''],
  ])('masks an answer that is %s as a whole', (_, answer, masked) => {
    expect(redactTokenResponse(answer)).toEqual(masked);
  });
});
