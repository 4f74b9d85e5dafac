// Token requests to EHR servers: form-encoded POSTs through the HTTP plugin without the user's
// proxy or the product's user agent, and the reading of their answers.
import type { Fetcher } from '../api/proxiedFetch';

export type FormAnswer =
  | { kind: 'network'; error: unknown }
  | { kind: 'unparsable'; ok: boolean; status: number; statusText: string; error: unknown }
  | { kind: 'answer'; ok: boolean; status: number; statusText: string; json: unknown };

export const FORM_CONTENT_TYPE = 'application/x-www-form-urlencoded';

export function basicAuthorization(clientId: string, secret: string | undefined): string {
  const bytes = new TextEncoder().encode(`${clientId}:${secret ?? ''}`);
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `Basic ${btoa(binary)}`;
}

/** POSTs `body` (fields in their order) and reads the answer as JSON. */
export async function postForm(fetcher: Fetcher, url: string, body: [string, string][], headers: [string, string][]): Promise<FormAnswer> {
  let response: Response;
  try {
    response = await fetcher(url, { method: 'POST', headers, body: new URLSearchParams(body).toString() });
  } catch (error) {
    return { kind: 'network', error };
  }
  const head = { ok: response.ok, status: response.status, statusText: response.statusText };
  try {
    return { kind: 'answer', ...head, json: JSON.parse(await response.text()) as unknown };
  } catch (error) {
    return { kind: 'unparsable', ...head, error };
  }
}

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

export const nonBlankText = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

export const positiveNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value > 0;

/** The error text of a refused token answer, as both refresh roads read it. */
export function refusalText(json: unknown, status: number, statusText: string): string {
  const fields = isRecord(json) ? json : {};
  for (const field of ['error_description', 'error', 'message']) {
    if (nonBlankText(fields[field])) return fields[field];
  }
  return `EHR token refresh failed (${status} ${statusText})`;
}
