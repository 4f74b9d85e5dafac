// Request addresses and headers of the platform's APIs.
import type { ApiName, Config } from '../config/ConfigProvider';

export const DEFAULT_API: ApiName = 'hub';

/** "" for an empty path; an absolute http(s) URL as it is; otherwise the base followed by the path. */
export function resolveUrl(path: string | undefined | null, base: string): string {
  if (!path) return '';
  if (/^https?:/i.test(path)) return path;
  return base + path;
}

export function apiBase(config: Pick<Config, 'hubUrl' | 'amUrl' | 'smartonfhirUrl'>, apiName: string = DEFAULT_API): string {
  switch (apiName) {
    case 'hub':
      return config.hubUrl;
    case 'am':
      return config.amUrl;
    case 'smartonfhir':
      return config.smartonfhirUrl;
    default:
      return '';
  }
}

export function apiUrl(config: Pick<Config, 'hubUrl' | 'amUrl' | 'smartonfhirUrl'>, apiName: string, path: string): string {
  return resolveUrl(path, apiBase(config, apiName));
}

/**
 * Whether the session's bearer token may travel to this URL: only to the configured API
 * origins (hub, access manager, EHR pairing service), never to an address a caller made up.
 */
export function tokenAllowedFor(url: string, config: Pick<Config, 'hubUrl' | 'amUrl' | 'smartonfhirUrl'>): boolean {
  let origin: string;
  try {
    origin = new URL(url).origin;
  } catch {
    return false;
  }
  return [config.hubUrl, config.amUrl, config.smartonfhirUrl].some((base) => {
    try {
      return new URL(base).origin === origin;
    } catch {
      return false;
    }
  });
}

export interface HeaderOptions {
  jsonContent?: boolean;
  authToken?: string | null;
  userAgent?: string | null;
  method?: string;
}

export function requestHeaders({ jsonContent = true, authToken, userAgent, method }: HeaderOptions = {}): Record<string, string> {
  const headers: Record<string, string> = {};
  if (jsonContent) {
    headers.Accept = 'application/json';
    headers['Content-Type'] = 'application/json';
  }
  if (authToken) headers.authorization = `Bearer ${authToken}`;
  if (userAgent && (method ?? 'GET').toUpperCase() !== 'OPTIONS') headers['user-agent'] = userAgent;
  return headers;
}

/** The URL without its query and fragment: what log lines may carry. */
export function withoutQuery(url: string): string {
  const cut = url.search(/[?#]/);
  return cut < 0 ? url : url.slice(0, cut);
}
