// One request to the hub's API with the session's token, answered as status and parsed body, for
// the task-run code that runs outside a page's request hooks.
import { useCallback } from 'react';
import { useConfig } from '../config/ConfigProvider';
import { useApiContext } from '../api/ApiProvider';
import { readAuth } from '../api/hooks';
import { sendHttpRequest } from '../api/request';
import { apiUrl } from '../api/urls';

export interface HubAnswer<T = unknown> {
  ok: boolean;
  status: number;
  data: T | undefined;
}

export type HubMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
export type HubCaller = <T = unknown>(method: HubMethod, path: string, body?: unknown) => Promise<HubAnswer<T>>;

export function useHubCaller(): HubCaller {
  const config = useConfig();
  const context = useApiContext();
  return useCallback<HubCaller>(
    async <T,>(method: HubMethod, path: string, body?: unknown) => {
      const { ok, status, data } = await sendHttpRequest<T>({
        fetcher: context.fetcher,
        url: apiUrl(config, 'hub', path),
        method,
        body: body === undefined ? null : JSON.stringify(body),
        userAgent: context.userAgent,
        auth: await readAuth(context.session),
      });
      return { ok, status, data };
    },
    [config, context.fetcher, context.userAgent, context.session],
  );
}
