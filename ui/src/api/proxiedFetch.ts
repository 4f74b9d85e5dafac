// Every request of the interface to the platform, the orchestrator and other outside servers
// goes through the program's HTTP plugin with the user's proxy and the product's user agent.
import { invoke } from '../bridge';
import type { ProxyConfig as StoredProxy } from '../commands';
import { fetch as pluginFetch, type Proxy } from '../plugins/http';

let version = '';
let pendingProxy: Promise<Proxy | undefined> | null = null;

/** Set once at start from the application's version. */
export function setAppVersion(next: string): void {
  version = next;
}

export const userAgent = (): string => `Corvanta Desktop App ${version}`;

export function proxyFrom(stored: StoredProxy | null | undefined): Proxy | undefined {
  const url = stored?.proxyUrl?.trim() ?? '';
  if (!url) return undefined;
  const username = stored?.proxyUsername ?? '';
  const password = stored?.proxyPassword ?? '';
  const noProxy = stored?.noProxy?.trim() ?? '';
  return {
    all: {
      url,
      ...(username && password ? { basicAuth: { username, password } } : {}),
      ...(noProxy ? { noProxy } : {}),
    },
  };
}

function readProxy(): Promise<Proxy | undefined> {
  if (!pendingProxy) {
    const pending = invoke('get_proxy_config').then(proxyFrom);
    pendingProxy = pending;
    // A failed read fails its waiters and is forgotten: the next request reads again.
    pending.catch(() => {
      if (pendingProxy === pending) pendingProxy = null;
    });
  }
  return pendingProxy;
}

/** Forgets the proxy; called after every proxy change. */
export function resetProxyCache(): void {
  pendingProxy = null;
}

export type Fetcher = (url: string, init?: RequestInit) => Promise<Response>;

export const proxiedFetch: Fetcher = async (url, init = { method: 'GET', headers: {} }) => {
  const proxy = await readProxy();
  const headers = new Headers(init.headers);
  headers.set('user-agent', userAgent());
  return pluginFetch(url, { ...init, headers, ...(proxy ? { proxy } : {}) });
};

/** The HTTP plugin without the proxy and the user agent (token and link-connection requests). */
export const directFetch: Fetcher = (url, init) => pluginFetch(url, init);
