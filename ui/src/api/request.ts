// One request to a platform API and the failure shapes its answers can carry.
import { requestHeaders, withoutQuery } from './urls';
import type { Fetcher } from './proxiedFetch';

export type ResponseType = 'json' | 'text' | 'blob' | 'document';

/** What the hub answers when it refuses: {success: false, errorMessage}. */
export interface HubFailure {
  success: false;
  errorMessage: string;
}

export function isHubFailure(value: unknown): value is HubFailure {
  return (
    typeof value === 'object' &&
    value !== null &&
    (value as { success?: unknown }).success === false &&
    typeof (value as { errorMessage?: unknown }).errorMessage === 'string'
  );
}

/** The message a parsed answer carries in `errorMessage`, if any. */
export function errorMessageOf(value: unknown): string | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const message = (value as { errorMessage?: unknown }).errorMessage;
  return typeof message === 'string' && message !== '' ? message : undefined;
}

/** Thrown by the cache fetcher for a non-2xx answer. */
export class RequestError extends Error {
  constructor(
    readonly status: number,
    readonly info: HubFailure | string,
  ) {
    super(`HTTP ${status}`);
    this.name = 'RequestError';
  }
}

export interface SendOptions {
  fetcher: Fetcher;
  url: string;
  method?: string;
  body?: BodyInit | null;
  userAgent?: string;
  jsonContent?: boolean;
  auth?: { authToken?: string | null };
  responseType?: ResponseType;
  extraOptions?: RequestInit;
}

export interface SendResult<T = unknown> {
  ok: boolean;
  status: number;
  result: Response;
  data: T | undefined;
}

/** Reads a JSON body; an empty body is null, and a body that is not JSON is its text. */
export async function readJsonBody(response: Response): Promise<unknown> {
  const text = await response.text();
  if (text === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    if (response.ok) throw new Error(`The answer of ${response.url || 'the request'} is not JSON`);
    return text;
  }
}

export async function sendHttpRequest<T = unknown>({
  fetcher,
  url,
  method = 'GET',
  body,
  userAgent,
  jsonContent = true,
  auth,
  responseType = 'json',
  extraOptions,
}: SendOptions): Promise<SendResult<T>> {
  const headers = requestHeaders({ jsonContent, authToken: auth?.authToken, userAgent, method });
  const result = await fetcher(url, { ...extraOptions, method, headers, ...(body != null ? { body } : {}) });
  if (responseType === 'document') return { ok: true, status: result.status, result, data: undefined };
  let data: unknown;
  if (responseType === 'json') data = await readJsonBody(result);
  else if (responseType === 'text') data = await result.text();
  else data = await result.blob();
  return { ok: result.ok, status: result.status, result, data: data as T };
}

/** "<METHOD> request for URL: <url> failed with error: <error>[, User ID: <id>][, Username: <name>]". */
export function errorLogLine({
  method,
  error,
  url,
  userId,
  username,
}: {
  method: string;
  error: string;
  url: string;
  userId?: string | null;
  username?: string | null;
}): string {
  // Log lines never carry a query: codes and tokens stay out of the log.
  let line = `${method.toUpperCase()} request for URL: ${withoutQuery(url)} failed with error: ${error}`;
  if (userId) line += `, User ID: ${userId}`;
  if (username) line += `, Username: ${username}`;
  return line;
}

/** A multipart form with each field, and the file under "file" when one is given. */
export function multipartForm(fields: Record<string, string>, file?: Blob, fileName?: string): FormData {
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) form.append(name, value);
  if (file) form.append('file', file, fileName);
  return form;
}
