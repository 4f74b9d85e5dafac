// The FHIR request tester: one request with the current EHR token. Its body encodings, its
// address, and the result line. Nothing here is logged: answers may hold patient data.
import type { Fetcher } from '../../api/proxiedFetch';
import { errorText } from '../../telemetry/logger';

export type BodyKind = 'none' | 'form' | 'fhir-json' | 'text';
export type TesterMethod = 'GET' | 'POST';

export const BODY_KINDS: { kind: BodyKind; label: string }[] = [
  { kind: 'none', label: 'None' },
  { kind: 'form', label: 'Form URL-encoded (key=value per line)' },
  { kind: 'fhir-json', label: 'FHIR JSON (e.g. Parameters)' },
  { kind: 'text', label: 'Raw text' },
];

export interface TesterRequest {
  base: string;
  method: TesterMethod;
  path: string;
  bodyKind: BodyKind;
  bodyText: string;
}

export interface TesterResult {
  summary: string;
  body: string;
}

export const DEFAULT_PATH = 'metadata';

export type EncodedBody = { body: string; contentType: string } | null;

/** The body to send, or throws with the text the result shows. GET never sends one. */
export function encodeBody(method: TesterMethod, kind: BodyKind, text: string): EncodedBody {
  if (method === 'GET' || kind === 'none') return null;
  if (kind === 'form') {
    const params = new URLSearchParams();
    for (const line of text.split(/\r?\n/)) {
      if (line.trim() === '') continue;
      const at = line.indexOf('=');
      if (at < 0) throw new Error(`Invalid form line (expected key=value): ${line}`);
      params.append(line.slice(0, at).trim(), line.slice(at + 1).trim());
    }
    return { body: params.toString(), contentType: 'application/x-www-form-urlencoded' };
  }
  if (kind === 'fhir-json') {
    try {
      JSON.parse(text);
    } catch (error) {
      throw new Error(`Invalid JSON body: ${errorText(error)}`, { cause: error });
    }
    return { body: text, contentType: 'application/fhir+json' };
  }
  return { body: text, contentType: 'text/plain' };
}

/** An absolute path as it stands; else the base (trailing "/" removed), "/" and the path. */
export function requestUrl(base: string, path: string): string {
  const trimmedPath = path.trim();
  if (/^https?:\/\//i.test(trimmedPath)) return trimmedPath;
  const root = base.trim().replace(/\/+$/, '');
  const rest = trimmedPath.replace(/^\/+/, '');
  return rest === '' ? root : `${root}/${rest}`;
}

function prettyBody(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

/** Sends the tester's request; every outcome is a result, never a throw. */
export async function sendTesterRequest(fetcher: Fetcher, request: TesterRequest, token: string, now: () => number = () => performance.now()): Promise<TesterResult> {
  let encoded: EncodedBody;
  try {
    encoded = encodeBody(request.method, request.bodyKind, request.bodyText);
  } catch (error) {
    return { summary: 'Request not sent', body: errorText(error) };
  }
  const url = requestUrl(request.base, request.path);
  const headers: Record<string, string> = { Authorization: `Bearer ${token}`, Accept: 'application/fhir+json' };
  if (encoded) headers['Content-Type'] = encoded.contentType;
  const started = now();
  try {
    const response = await fetcher(url, { method: request.method, headers, ...(encoded ? { body: encoded.body } : {}) });
    const text = await response.text();
    const took = Math.round(now() - started);
    return { summary: `${request.method} ${url} → ${response.status} ${response.statusText} (${took} ms)`, body: prettyBody(text) };
  } catch (error) {
    return { summary: `${request.method} ${url} → request failed`, body: errorText(error) };
  }
}
