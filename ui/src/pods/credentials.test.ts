import { describe, expect, it } from 'vitest';
import { splitSecrets } from './credentials';
import type { DatasourceEntry } from './types';

const entry = (args: Record<string, unknown>): DatasourceEntry => ({ name: 'ds', datasource: 'OMOPSource', data_config: { datasource_args: args } });

describe('splitting the secrets out of an entry', () => {
  it.each([
    ['no secrets set', { path: '/p', version: 'v5.4' }, { path: '/p', version: 'v5.4' }, {}],
    ['both secrets', { path: '/p', connection_string: 'pg://u:p@h/db', token: 't' }, { path: '/p', connection_string: null, token: null }, { connection_string: 'pg://u:p@h/db', token: 't' }],
    ['a blank secret is nulled but not kept', { connection_string: '  ', token: null }, { connection_string: null, token: null }, {}],
  ])('%s', (_what, args, hubArgs, secrets) => {
    const original = entry(args);
    expect(splitSecrets(original)).toEqual({ hubConfig: entry(hubArgs), secrets });
    expect(original).toEqual(entry(args));
  });

  it('refuses a secret that is not a text', () => {
    expect(() => splitSecrets(entry({ token: 7 }))).toThrow('Datasource arg token of ds is not a string, so it cannot be kept on this device');
  });
});
