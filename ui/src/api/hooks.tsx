// How a page talks to the platform: `useApiGet` reads through the request cache, `useApiSend`
// sends and reports; `fetchForKey` is the cache fetcher for hooks with a key of their own.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import useSWR, { useSWRConfig, type SWRConfiguration } from 'swr';
import { useConfig, type ApiName } from '../config/ConfigProvider';
import { useApiContext, jsonSerialiser, type Serialiser } from './ApiProvider';
import { apiUrl, requestHeaders, tokenAllowedFor, DEFAULT_API } from './urls';
import { errorLogLine, errorMessageOf, isHubFailure, readJsonBody, RequestError, sendHttpRequest, type ResponseType } from './request';
import { useToasts } from '../toasts/Toasts';
import type { ToastProps } from '../toasts/toastStore';
import type { ApiSession } from '../auth/types';
import type { Fetcher } from './proxiedFetch';

/** The session's token, renewed first when it is about to expire. */
export async function readAuth(session: ApiSession): Promise<{ authToken?: string }> {
  const authToken = await session.getValidToken({ token: session.authToken, exp: session.exp });
  return authToken ? { authToken } : {};
}

async function readBody(response: Response, responseType: ResponseType): Promise<unknown> {
  if (responseType === 'text') return response.text();
  if (responseType === 'blob' || responseType === 'document') return response.blob();
  return readJsonBody(response);
}

export interface UseApiGetOptions {
  url: string | null | undefined;
  api?: ApiName;
  responseType?: Exclude<ResponseType, 'document'>;
  jsonContent?: boolean;
  includeAuthToken?: boolean;
  fetcher?: Fetcher;
  options?: RequestInit;
  swrOptions?: SWRConfiguration;
  customRevalidateKeys?: unknown[];
}

export interface UseApiGetResult<T> {
  data: T | undefined;
  isLoading: boolean;
  error: Error | undefined;
  statusCode: number | undefined;
  sendRequest: () => Promise<T | undefined>;
}

export const API_GET_KEY = 'apiGet';

export function useApiGet<T = unknown>(arg: string | null | undefined | UseApiGetOptions): UseApiGetResult<T> {
  const options: UseApiGetOptions = typeof arg === 'object' && arg !== null ? arg : { url: arg };
  const { api = DEFAULT_API, responseType = 'json', jsonContent = true, includeAuthToken = true } = options;
  const config = useConfig();
  const context = useApiContext();
  const url = apiUrl(config, api, options.url ?? '');
  const token = context.session.authToken;
  const key = !url || (includeAuthToken && !token) ? null : [API_GET_KEY, url, token ?? null, context.session.userId ?? null, ...(options.customRevalidateKeys ?? [])];
  // The status travels with the cached answer: hooks that share a key share it too.
  const swr = useSWR<{ status: number; data: T }, StatusError>(
    key,
    async () => {
      const auth = includeAuthToken && tokenAllowedFor(url, config) ? await readAuth(context.session) : {};
      const headers = { ...requestHeaders({ userAgent: context.userAgent, jsonContent, authToken: auth.authToken }), ...(options.options?.headers as Record<string, string> | undefined) };
      const response = await (options.fetcher ?? context.fetcher)(url, { ...options.options, method: 'GET', headers });
      if (!response.ok) {
        await response.body?.cancel().catch(() => undefined);
        throw new StatusError(`HTTP ${response.status}${response.statusText ? ` | ${response.statusText}` : ''}`, response.status);
      }
      const data = await readBody(response, responseType);
      const failure = errorMessageOf(data);
      if (failure) throw new StatusError(failure, response.status);
      return { status: response.status, data: data as T };
    },
    options.swrOptions as SWRConfiguration<{ status: number; data: T }, StatusError>,
  );
  const { mutate } = swr;
  const sendRequest = useCallback(async () => (await mutate())?.data, [mutate]);
  // After a failure the last status is the error's, even while an older answer is still cached.
  const statusCode = swr.error?.status ?? swr.data?.status;
  return { data: swr.data?.data, isLoading: swr.isLoading, error: swr.error, statusCode, sendRequest };
}

/** A reading failure with the status code of the answer that caused it. */
export class StatusError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
    this.name = 'StatusError';
  }
}

/** Drops every cached answer without fetching again (sign-out). */
export function useClearApiCache(): () => Promise<void> {
  const { mutate } = useSWRConfig();
  return useCallback(async () => {
    await mutate(() => true, undefined, { revalidate: false });
  }, [mutate]);
}

/** The cache fetcher for hooks that keep their own key: [url, includeAuth, session, fetcher, userAgent]. */
export async function fetchForKey<T = unknown>(
  [url, includeAuth, session, fetcher, userAgent, allowToken]: [string, boolean, ApiSession, Fetcher, string, ((url: string) => boolean)?],
): Promise<T> {
  const auth = includeAuth && (allowToken?.(url) ?? false) ? await readAuth(session) : {};
  const response = await fetcher(url, { method: 'GET', headers: requestHeaders({ userAgent, authToken: auth.authToken }) });
  if (!response.ok) {
    const text = await response.text();
    let info: RequestError['info'] = text;
    try {
      const parsed: unknown = JSON.parse(text);
      if (isHubFailure(parsed)) info = parsed;
    } catch {
      // The body is text.
    }
    throw new RequestError(response.status, info);
  }
  return (await readJsonBody(response)) as T;
}

/** `fetchForKey`'s token rule bound to this configuration. */
export function useTokenRule(): (url: string) => boolean {
  const config = useConfig();
  return useCallback((url: string) => tokenAllowedFor(url, config), [config]);
}

type ToastSpec = Omit<ToastProps, 'content'> & { content?: ReactNode };

export interface UseApiSendOptions<T> {
  fetcher?: Fetcher;
  serialiser?: Serialiser;
  api?: ApiName;
  url?: string;
  method?: string;
  responseType?: ResponseType;
  jsonContent?: boolean;
  includeAuthToken?: boolean;
  options?: RequestInit & { body?: unknown };
  body?: unknown;
  fetchOnLoad?: boolean;
  onSuccess?: (data: T | undefined) => void;
  onFailure?: (error: string) => void;
  successToastProps?: ToastSpec;
  errorToastProps?: ToastSpec;
  appendErrorMessageInToast?: boolean;
  renderSuccessToast?: (args: { body: unknown; response: T | undefined }) => ToastProps | undefined;
  renderErrorToast?: (args: { body: unknown; error: string }) => ToastProps | undefined;
}

export interface UseApiSendResult<T> {
  isLoading: boolean;
  data: T | undefined;
  error: string | undefined;
  sendRequest: (urlOverride?: string, body?: unknown) => Promise<T | undefined>;
  sendRequestBody: (body?: unknown) => Promise<T | undefined>;
}

/** The error text of a non-2xx answer: never success, whatever the body holds. */
export function failureText(status: number, data: unknown, responseType: ResponseType): string {
  if (responseType === 'text') return `Error: ${typeof data === 'string' ? data : ''}`;
  return errorMessageOf(data) ?? `HTTP ${status}`;
}

export function useApiSend<T = unknown>(hookOptions: UseApiSendOptions<T>): UseApiSendResult<T> {
  const config = useConfig();
  const context = useApiContext();
  const toasts = useToasts();
  const [isLoading, setIsLoading] = useState(false);
  const [data, setData] = useState<T | undefined>(undefined);
  const [error, setError] = useState<string | undefined>(undefined);
  const latest = useRef(hookOptions);
  useEffect(() => {
    latest.current = hookOptions;
  });

  const sendRequest = useCallback(
    async (urlOverride?: string, bodyArg?: unknown): Promise<T | undefined> => {
      const o = latest.current;
      const { api = DEFAULT_API, method = 'GET', responseType = 'json', jsonContent = true, includeAuthToken = true, appendErrorMessageInToast = true } = o;
      const body = bodyArg !== undefined ? bodyArg : (o.options?.body ?? o.body);
      setIsLoading(true);
      setError(undefined);
      const url = urlOverride ? apiUrl(config, api, urlOverride) : apiUrl(config, api, o.url ?? '');
      const serialiser = o.serialiser ?? context.serialiser ?? jsonSerialiser;
      const payload = body === undefined || body === null ? undefined : serialiser === 'none' ? (body as BodyInit) : serialiser(body);
      const fetcher = o.fetcher ?? context.fetcher;
      const { body: _ignored, ...extraOptions } = o.options ?? {};

      const report = (text: string) => {
        context.errorLogger(errorLogLine({ method, error: text, url, userId: context.session.userId, username: context.session.username }));
        const custom = o.renderErrorToast?.({ body, error: text });
        if (custom) toasts.addToast(custom);
        else if (o.errorToastProps) {
          const content = o.errorToastProps.content;
          toasts.addToast({
            type: 'error',
            ...o.errorToastProps,
            content:
              content === undefined ? (
                text
              ) : appendErrorMessageInToast ? (
                <>
                  {content}: {text}
                </>
              ) : (
                content
              ),
          });
        }
        setError(text);
        o.onFailure?.(text);
      };

      try {
        const auth = includeAuthToken && tokenAllowedFor(url, config) ? await readAuth(context.session) : undefined;
        const answer = await sendHttpRequest<T>({ fetcher, url, method, body: payload, userAgent: context.userAgent, jsonContent, auth, responseType, extraOptions });
        if (answer.ok) {
          const value = responseType === 'document' ? ((await answer.result.arrayBuffer()) as T) : answer.data;
          setData(value);
          const custom = o.renderSuccessToast?.({ body, response: value });
          if (custom) toasts.addToast(custom);
          else if (o.successToastProps) toasts.addToast({ type: 'success', content: '', ...o.successToastProps } as ToastProps);
          o.onSuccess?.(value);
          return value;
        }
        setData(answer.data);
        report(failureText(answer.status, answer.data, responseType));
        return answer.data;
      } catch (failure) {
        setData(undefined);
        report(failure instanceof Error ? failure.message : String(failure));
        return undefined;
      } finally {
        setIsLoading(false);
      }
    },
    [config, context, toasts],
  );

  const sendRequestBody = useCallback((body?: unknown) => sendRequest(undefined, body), [sendRequest]);

  const loaded = useRef(false);
  useEffect(() => {
    if (hookOptions.fetchOnLoad && !loaded.current) {
      loaded.current = true;
      void sendRequest();
    }
  }, [hookOptions.fetchOnLoad, sendRequest]);

  return { isLoading, data, error, sendRequest, sendRequestBody };
}
