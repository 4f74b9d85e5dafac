// The fixture server's fake EHR (tests/fixtures/ui-fixture-server/routes/ehr.mjs) run in-process:
// the HTTP plugin's requests to `origin` reach its handlers, and `browse(url)` walks the system
// browser's road from an authorization URL through the hub's forwarding page to the app's link.
import type { FakeHttpAnswer, FakeHttpRequest, PluginDoubles } from '../plugins/testing/plugin-doubles';

interface Ctx {
  req: { method: string; headers: Record<string, string> };
  res: object;
  url: URL;
  path: string;
  body: Record<string, unknown>;
  text: string;
  origin: string;
  own: FakeEhrState;
  send(res: object, status: number, body: unknown, headers?: Record<string, string>): void;
}

export interface FakeEhrState {
  settings: Record<string, unknown>;
  grants: { profile: string; grant: string; ok: boolean; reason?: string }[];
  refused: { profile: string; grant: string; error: string; description?: string }[];
  registrations: Map<string, { softwareId: string; keys: Record<string, unknown>[] }>;
  refreshTokens: Map<string, unknown>;
}

interface RouteModule {
  initialState(): FakeEhrState;
  handle(ctx: Ctx): boolean | Promise<boolean>;
}


export const FAKE_EHR_ORIGIN = 'https://ehr.test';
export const FAKE_HUB_ORIGIN = 'https://hub.test';

export interface FakeEhr {
  own: FakeEhrState;
  /** The standalone configuration of a profile. */
  config(profile: 'epic' | 'generic' | 'advancedmd' | 'nextech', extra?: Record<string, unknown>): Record<string, unknown>;
  /** Follows redirects from `url` until a link outside http(s). */
  browse(url: string): Promise<string>;
  /** Where one GET of `url` redirects to. */
  redirectOf(url: string): Promise<string>;
  /** Requests that went to the fake EHR. */
  requests(): FakeHttpRequest[];
}

const header = (request: FakeHttpRequest) => Object.fromEntries(request.headers.map(([n, v]) => [n.toLowerCase(), v]));

function parse(type: string, text: string): Record<string, unknown> {
  if (!text) return {};
  if (type.includes('application/x-www-form-urlencoded')) return Object.fromEntries(new URLSearchParams(text));
  try {
    return JSON.parse(text) as Record<string, unknown>;
  } catch {
    return {};
  }
}

export async function installFakeEhr(
  plugins: PluginDoubles,
  other: (request: FakeHttpRequest) => FakeHttpAnswer | undefined = () => undefined,
): Promise<FakeEhr> {
  const route = (await import('../../../tests/fixtures/ui-fixture-server/routes/ehr.mjs')) as unknown as RouteModule;
  const own = route.initialState();

  const run = async (method: string, target: string, headers: Record<string, string>, text: string): Promise<FakeHttpAnswer | null> => {
    const parsed = new URL(target);
    let answer: FakeHttpAnswer | null = null;
    const ctx: Ctx = {
      req: { method, headers },
      res: {},
      url: parsed,
      path: parsed.pathname,
      body: parse(headers['content-type'] ?? '', text),
      text,
      origin: parsed.origin,
      own,
      send: (_res, status, body, extra = {}) => {
        const json = typeof body !== 'string';
        answer = {
          status,
          headers: [['content-type', json ? 'application/json' : 'text/plain'], ...Object.entries(extra)],
          body: json ? JSON.stringify(body) : body,
        };
      },
    };
    return (await route.handle(ctx)) ? answer : null;
  };

  plugins.http.answer(async (request) => {
    const scripted = other(request);
    if (scripted) return scripted;
    const text = request.body ? new TextDecoder().decode(request.body) : '';
    return (await run(request.method, request.url, header(request), text)) ?? { status: 404, body: '' };
  });

  const redirectOf = async (url: string) => {
    const answer = await run('GET', url, {}, '');
    const location = answer?.headers?.find(([n]) => n === 'location')?.[1];
    if (!answer || !location) throw new Error(`${url} answered ${answer?.status ?? 404} without a redirect`);
    return new URL(location, url).toString();
  };

  return {
    own,
    redirectOf,
    config: (profile, extra = {}) => ({
      provider: { epic: 'epic r4', generic: 'generic r4', advancedmd: 'advancedmd r4', nextech: 'nextech intellechartpro r4' }[profile],
      name: { epic: 'Epic', generic: 'Generic EHR', advancedmd: 'AdvancedMD', nextech: 'Nextech' }[profile],
      clientId: 'ehr-client',
      secret: 'ehr-secret',
      authorizationUrl: `${FAKE_EHR_ORIGIN}/ehr/${profile}/authorize`,
      tokenUrl: `${FAKE_EHR_ORIGIN}/ehr/${profile}/token`,
      audience: `${FAKE_EHR_ORIGIN}/fhir`,
      smartScopes: 'launch/patient patient/*.read offline_access',
      ...(profile === 'epic' ? { dynamicClientRegistrationUrl: `${FAKE_EHR_ORIGIN}/ehr/epic/register` } : {}),
      ...extra,
    }),
    async browse(start) {
      let next = start;
      for (let i = 0; i < 10; i++) {
        if (!/^https?:/i.test(next)) return next;
        next = await redirectOf(next);
      }
      throw new Error('too many redirects');
    },
    requests: () => plugins.http.requests.filter((r) => r.url.startsWith(FAKE_EHR_ORIGIN)),
  };
}
