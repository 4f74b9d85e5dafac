// Hub requests with the session's token, as the local pod sends them: the wizard's and the
// project page's connection steps (clusters, API keys, the name check) use them.
import { useCallback } from 'react';
import { readAuth } from '../api/hooks';
import { useApiContext } from '../api/ApiProvider';
import { proxiedFetch, userAgent } from '../api/proxiedFetch';
import { sendHttpRequest } from '../api/request';
import { useConfig } from '../config/ConfigProvider';
import type { HubRequest } from '../pods/hubApi';

export function useHubRequest(): HubRequest {
  const api = useApiContext();
  const { settings } = useConfig();
  return useCallback(
    async (method, path, body) => {
      const { authToken } = await readAuth(api.session);
      const sent = await sendHttpRequest({
        fetcher: proxiedFetch,
        url: `${settings.hubUrl}${path}`,
        method,
        body: body === undefined ? null : JSON.stringify(body),
        userAgent: userAgent(),
        auth: { authToken },
      });
      return { ok: sent.ok, status: sent.status, data: sent.data };
    },
    [api.session, settings.hubUrl],
  );
}
