import { describe, expect, it } from 'vitest';
import { splitDeviceLocalArgs, splitSecrets } from './credentials';
import type { DatasourceEntry } from './types';

const entry = (args: Record<string, unknown>): DatasourceEntry => ({ name: 'ds', datasource: 'OMOPSource', data_config: { datasource_args: args } });

describe('splitting an entry', () => {
  it.each([
    ['nothing device-local', { version: 'v5.4' }, { version: 'v5.4' }, {}, { version: 'v5.4' }, {}],
    [
      'every device-local argument',
      { path: '/p', output_path: '/o', connection_string: 'pg://u:p@h/db', token: 't', version: 'v5.4' },
      { path: null, output_path: null, connection_string: null, token: null, version: 'v5.4' },
      { path: '/p', output_path: '/o', connection_string: 'pg://u:p@h/db', token: 't' },
      { path: '/p', output_path: '/o', connection_string: null, token: null, version: 'v5.4' },
      { connection_string: 'pg://u:p@h/db', token: 't' },
    ],
    [
      'empty and blank texts are nulled but not kept',
      { path: '', connection_string: '  ', token: null },
      { path: null, connection_string: null, token: null },
      { connection_string: '  ' },
      { path: '', connection_string: null, token: null },
      {},
    ],
  ])('%s', (_what, args, localHub, localArgs, secretsHub, secrets) => {
    const original = structuredClone(entry(args));
    expect(splitDeviceLocalArgs(entry(args))).toEqual({ hubConfig: entry(localHub), localArgs });
    expect(splitSecrets(entry(args))).toEqual({ hubConfig: entry(secretsHub), secrets });
    expect(entry(args)).toEqual(original);
  });

  it('refuses a value that is not a text', () => {
    expect(() => splitDeviceLocalArgs(entry({ path: ['/a', '/b'] }))).toThrow('Datasource arg path of ds is not a string, so it cannot be kept on this device');
    expect(() => splitSecrets(entry({ token: 7 }))).toThrow('Datasource arg token of ds is not a string, so it cannot be kept on this device');
  });
});
