import { describe, expect, it } from 'vitest';
import type { DatasetCredentials } from './credentials';
import { datasetsWaitingForSecrets, deviceLocalArgsFor, splitDeviceLocalArgs } from './deviceLocal';
import { entry } from './testing/standIns';

describe('device-local arguments', () => {
  it('nulls every set device-local argument in the hub copy and keeps the non-empty texts', () => {
    const original = entry('a', { path: '/d', output_path: '', connection_string: 'pg://x', sheet: 'S1' });
    const { hubConfig, localArgs } = splitDeviceLocalArgs(original);
    expect(hubConfig.data_config?.datasource_args).toEqual({ path: null, output_path: null, connection_string: null, sheet: 'S1' });
    expect(localArgs).toEqual({ path: '/d', connection_string: 'pg://x' });
    expect(original.data_config?.datasource_args?.path).toBe('/d');
  });

  it('refuses a value that is not a text, and leaves such an entry out of the map', () => {
    const bad = entry('bad', { path: 42 });
    expect(() => splitDeviceLocalArgs(bad)).toThrow('Datasource arg path of bad is not a string, so it cannot be kept on this device');
    expect(deviceLocalArgsFor([bad, entry('ok')], {})).toEqual({ ok: { path: '/data/ok' } });
  });

  it.each([
    ['a stored secret fills the null', { connection_string: null, path: '/d' }, { connection_string: 'pg://x' }, false],
    ['a null secret without a stored text', { connection_string: null, path: '/d' }, undefined, true],
    ['a null optional token without a stored text', { token: null, path: '/d' }, undefined, true],
    ['an absent token', { path: '/d' }, undefined, false],
    ['a missing path is not waiting for a secret', { path: null, connection_string: null }, undefined, false],
    ['secrets still in the entry', { connection_string: 'pg://x', path: '/d' }, undefined, false],
  ])('%s', (_case, args, stored, waits) => {
    const credentials: DatasetCredentials = stored ? { a: stored } : {};
    expect(datasetsWaitingForSecrets([entry('a', args)], credentials)).toEqual(waits ? ['a'] : []);
  });
});
