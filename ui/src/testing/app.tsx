// The whole interface under test: the real provider stack and routes in a memory router, with
// the plugin doubles, a scripted identity provider and a vault in memory.
import { render } from '@testing-library/react';
import { App } from '../App';
import { createAuth, type Auth } from '../auth/runtime';
import { cacheKeys } from '../auth/tokenCache';
import { memoryVault } from '../auth/vault';
import { resetFirstCalls } from '../auth/firstCalls';
import { resetInitialDeeplinkCheck } from '../frame/DeeplinkProvider';
import { resetProxyCache, setAppVersion } from '../api/proxiedFetch';
import type { FlagClient, Flags } from '../telemetry/flags';
import { installPluginDoubles, type FakeHttpAnswer, type FakeHttpRequest, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { installIdentityDouble, jwt, type IdentityDouble } from './identity-double';
import { TEST_MASTER_KEY, TEST_SETTINGS } from './fixtures';
import type { WebSettings } from '../config/webSettings';
import { setPageChannel } from '../orchestrator/channel';
import { createChannelDouble, type ChannelDouble } from './channel-double';

const NS = TEST_SETTINGS.identity.claimNamespace;

export interface AppHarness {
  plugins: PluginDoubles;
  idp: IdentityDouble;
  auth: Auth;
  vault: ReturnType<typeof memoryVault>;
  /** Answers of the platform (hub, access manager, release list) besides the identity provider. */
  platform: { answer?: (r: FakeHttpRequest) => FakeHttpAnswer | Promise<FakeHttpAnswer> | undefined };
  /** The orchestrator channel the page uses (never connected until the test delivers events). */
  channel: ChannelDouble;
  logLines(): string[];
}

/** Cache entries of a signed-in user whose access token expires in an hour. */
export function signedInEntries(claims: Record<string, unknown> = {}): Record<string, string> {
  const keys = cacheKeys(TEST_SETTINGS.identity.clientId, TEST_SETTINGS.identity.audience);
  const exp = Math.floor(Date.now() / 1000) + 3600;
  const idClaims = {
    sub: 'auth0|user-1',
    email: 'ada@corvanta.test',
    email_verified: true,
    iss: TEST_SETTINGS.identity.issuer,
    aud: TEST_SETTINGS.identity.clientId,
    iat: exp - 3600,
    exp,
    [`${NS}username`]: 'ada',
    [`${NS}app-metadata`]: { account_is_linked_to_emails: true },
    [`${NS}org_display_name`]: 'Clinic One',
    ...claims,
  };
  const body = {
    access_token: jwt({ sub: 'auth0|user-1', exp, [`${NS}username`]: 'ada' }),
    refresh_token: 'refresh-0',
    scope: 'openid profile email offline_access',
    expires_in: 3600,
    token_type: 'Bearer',
    audience: TEST_SETTINGS.identity.audience,
    client_id: TEST_SETTINGS.identity.clientId,
    id_token: 'id',
    decodedToken: { claims: idClaims },
  };
  return {
    [keys.main]: JSON.stringify({ body, expiresAt: exp }),
    [keys.user]: JSON.stringify({ id_token: 'id', decodedToken: { claims: idClaims } }),
  };
}

export async function renderApp({
  path = '/projects',
  entries = {},
  flags = {},
  settings = TEST_SETTINGS,
  releaseList = { status: 200, body: '{}' },
  deepLinks = null,
}: { path?: string; entries?: Record<string, string>; flags?: Flags; settings?: WebSettings; releaseList?: FakeHttpAnswer; deepLinks?: string[] | null } = {}): Promise<AppHarness> {
  const plugins = installPluginDoubles();
  const channel = createChannelDouble();
  channel.setVerified(false);
  setPageChannel(channel);
  resetProxyCache();
  resetFirstCalls();
  resetInitialDeeplinkCheck();
  setAppVersion(settings.appVersion);
  const defaults: Record<string, unknown> = {
    get_proxy_config: { proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null },
    get_orchestrator_uuid: { uuid: 'launch-1' },
    take_key_events: [],
    show_window: null,
    get_encryption_key: TEST_MASTER_KEY,
    set_cache_encryption_flag: null,
  };
  for (const [command, value] of Object.entries(defaults)) plugins.bridge.handle(command, () => structuredClone(value));
  const platform: AppHarness['platform'] = {};
  plugins.deepLinks = deepLinks;
  const idp = installIdentityDouble(plugins, (request) => {
    const scripted = platform.answer?.(request);
    if (scripted) return scripted;
    const path = new URL(request.url).pathname;
    if (request.url === settings.releaseListUrl) return releaseList;
    if (path === '/api/health') return { status: 200, body: '{}' };
    return { status: 404, body: '' };
  });
  const vault = memoryVault(entries);
  const auth = await createAuth(settings, { vault, open: async (url) => void plugins.opened.push(url) });
  const flagClient: FlagClient = { identify: async () => flags };
  render(<App settings={settings} auth={auth} flags={flagClient} initialPath={path} />);
  return { plugins, idp, auth, vault, platform, channel, logLines: () => plugins.logs.map((l) => l.message) };
}
