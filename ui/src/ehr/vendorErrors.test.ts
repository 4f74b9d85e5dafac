import { describe, expect, it } from 'vitest';
import { vendorErrorText } from './vendorErrors';

describe('vendor error texts', () => {
  it.each([
    ['invalid_request', undefined, 'Acme reported that the request was invalid.'],
    ['invalid_request', 'bad aud', 'Acme reported that the request was invalid. Description: bad aud'],
    ['temporarily_unavailable', '', 'Acme reported that it is temporarily unavailable, please retry and contact Corvanta if the issue persists.'],
    ['weird_code', 'odd', "Acme reported that it experienced an unexpected error (reason: 'odd'), please retry and contact Corvanta if the issue persists."],
    ['weird_code', undefined, "Acme reported that it experienced an unexpected error (reason: 'unknown'), please retry and contact Corvanta if the issue persists."],
    // A code named like an object's own member is still an unknown code.
    ['toString', undefined, "Acme reported that it experienced an unexpected error (reason: 'unknown'), please retry and contact Corvanta if the issue persists."],
  ])('%s with description %j', (code, description, text) => {
    expect(vendorErrorText('Acme', code, description).text).toBe(text);
  });
});
