// The program's plugins stood in for each test of a file, with no proxy configured.
import { afterEach, beforeEach } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../../plugins/testing/plugin-doubles';
import { resetProxyCache } from '../../api/proxiedFetch';

export function withPluginDoubles(): () => PluginDoubles {
  let plugins: PluginDoubles | undefined;
  beforeEach(() => {
    plugins = installPluginDoubles();
    resetProxyCache();
    plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  });
  afterEach(() => plugins?.restore());
  return () => plugins!;
}
