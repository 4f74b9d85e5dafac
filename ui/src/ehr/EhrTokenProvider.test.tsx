import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, waitFor } from '@testing-library/react';
import { useEffect, type ReactNode } from 'react';
import { ConfigProvider } from '../config/ConfigProvider';
import { SecretsLockProvider, useSecretsLock, type SecretsLock } from '../frame/SecretsLock';
import { useEhrMenu, type EhrMenu } from '../frame/slots';
import { OrchestratorChannelContext } from '../orchestrator/connectionContext';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { localSecretStore } from '../secrets/secretStore';
import { FeatureFlagsProvider, FeatureFlagUserContext, type Flags } from '../telemetry/flags';
import { createChannelDouble, type ChannelDouble } from '../testing/channel-double';
import { TEST_MASTER_KEY, TEST_SETTINGS } from '../testing/fixtures';
import { installKeychainDouble, type KeychainDouble } from '../testing/keychain';
import { useEhr, type EhrContextValue } from './EhrContext';
import { EhrTokenProvider } from './EhrTokenProvider';
import { serializeToken } from './types';

let plugins: PluginDoubles;
let keychain: KeychainDouble;
let channel: ChannelDouble;

beforeEach(() => {
  plugins = installPluginDoubles();
  keychain = installKeychainDouble(plugins);
  channel = createChannelDouble();
  plugins.bridge.handle('schedule_ehr_token_refresh', () => 'job-1');
  plugins.bridge.handle('check_when_job_next_runs', () => '2026-12-27T10:00:00Z');
});

afterEach(() => plugins.restore());

const standalone = {
  provider: 'generic r4',
  name: 'Clinic EHR',
  clientId: 'c',
  authorizationUrl: 'https://ehr.test/authorize',
  tokenUrl: 'https://ehr.test/token',
  audience: 'https://ehr.test/fhir',
  smartScopes: 'patient/*.read',
};

interface Seen {
  ehr?: EhrContextValue;
  menu?: EhrMenu;
  lock?: SecretsLock;
}

function Probe({ onRender }: { onRender: (seen: Seen) => void }) {
  const ehr = useEhr();
  const menu = useEhrMenu();
  const lock = useSecretsLock();
  useEffect(() => {
    onRender({ ehr, menu, lock });
  });
  return null;
}

function renderProvider(flags: Flags, children?: ReactNode) {
  const seen: Seen = {};
  const user = { username: 'ada', email: 'ada@corvanta.test', sub: 'auth0|1', userAgent: 'test' };
  render(
    <FeatureFlagsProvider client={{ identify: async () => flags }}>
      <FeatureFlagUserContext user={user}>
        <ConfigProvider settings={TEST_SETTINGS}>
          <OrchestratorChannelContext.Provider value={channel}>
            <SecretsLockProvider>
              <EhrTokenProvider>
                <Probe onRender={(next) => Object.assign(seen, next)} />
                {children}
              </EhrTokenProvider>
            </SecretsLockProvider>
          </OrchestratorChannelContext.Provider>
        </ConfigProvider>
      </FeatureFlagUserContext>
    </FeatureFlagsProvider>,
  );
  return seen;
}

const logText = () => plugins.logs.map((l) => l.message).join('\n');

describe('the connection the flags choose', () => {
  it.each([
    ['nothing', {}, { kind: 'no-ehr', menuTitle: undefined }],
    ['the backend service before the pairing', { smartOnFhirPairingEnabled: true, ehrBackendServiceAuthConfig: { name: 'Site EHR' } }, { kind: 'smart-backend-service', menuTitle: 'Site EHR' }],
    ['the backend service without a name', { ehrBackendServiceAuthConfig: { clientId: 'x' } }, { kind: 'smart-backend-service', menuTitle: 'EHR Integration' }],
    ['the standalone launch before both', { ehrAuthenticationConfig: standalone, ehrBackendServiceAuthConfig: { name: 'Site EHR' }, smartOnFhirPairingEnabled: true }, { kind: 'smart-standalone', menuTitle: 'Clinic EHR' }],
    ['the standalone launch with an unusable configuration', { ehrAuthenticationConfig: { ...standalone, tokenUrl: 'not an address' } }, { kind: 'smart-standalone', menuTitle: undefined }],
    ['nothing for empty configurations', { ehrAuthenticationConfig: {}, ehrBackendServiceAuthConfig: {}, smartOnFhirPairingEnabled: 'yes' }, { kind: 'no-ehr', menuTitle: undefined }],
  ])('%s', async (_, flags, expected) => {
    const seen = renderProvider(flags);
    await waitFor(() => expect(seen.menu).toMatchObject(expected));
    expect(seen.ehr!.type).toBe(expected.kind);
  });

  it('keeps the pages mounted when the flags arrive and change the connection', async () => {
    let mounts = 0;
    function Page() {
      useEffect(() => {
        mounts += 1;
      }, []);
      return null;
    }
    const seen = renderProvider({ ehrAuthenticationConfig: standalone }, <Page />);
    await waitFor(() => expect(seen.menu?.kind).toBe('smart-standalone'));
    expect(mounts).toBe(1);
  });

  it('answers the token requests with "not configured" without an EHR', async () => {
    const seen = renderProvider({});
    await waitFor(() => expect(seen.menu).toBeDefined());
    await waitFor(() => expect(channel.hasListeners('ehrToken')).toBe(true));
    expect(await channel.request('ehrToken')).toEqual({ error: 'EHR not configured for this app', errorType: 'not_configured' });
    expect(logText()).toContain('Orchestrator requested an EHR token but the app has none to give');
  });
});

describe('the standalone connection', () => {
  async function storeToken(expiresAt: Date) {
    await localSecretStore.storeSecret('smart-standalone', serializeToken({ accessToken: 'stored-at', refreshToken: 'stored-rt', expiresAt }));
  }

  it('answers the stored token after a relaunch, and refuses an orchestrator that is not verified', async () => {
    const expiresAt = new Date(Date.now() + 600_000);
    await storeToken(expiresAt);
    const seen = renderProvider({ ehrAuthenticationConfig: standalone });
    await waitFor(() => expect(seen.ehr!.isConnected).toBe(true));
    expect(seen.menu).toMatchObject({ kind: 'smart-standalone', connected: true, hasProblem: false });
    expect(seen.lock!.ehrUnlockAttemptDone).toBe(0);

    expect(await channel.request('ehrToken')).toEqual({ token: 'stored-at', expiry: expiresAt.toISOString() });
    channel.setVerified(false);
    expect(await channel.request('ehrToken')).toEqual({ error: 'The orchestrator has not been verified', errorType: 'internal_error' });
    await waitFor(() => expect(logText()).toContain('Next token refresh scheduled for: 2026-12-27T10:00:00Z'));
    expect(logText()).not.toContain('stored-at');
    expect(logText()).not.toContain('stored-rt');
  });

  it('waits while the secrets are locked and loads the token at the next unlock attempt', async () => {
    await storeToken(new Date(Date.now() + 600_000));
    keychain.key = null;
    const seen = renderProvider({ ehrAuthenticationConfig: standalone });
    await waitFor(() => expect(seen.lock!.ehrWaitingForUnlock).toBe(true));
    expect(seen.ehr!.isConnected).toBe(false);
    expect(await channel.request('ehrToken')).toEqual({ error: 'No EHR token available', errorType: 'ehr_error' });

    keychain.key = TEST_MASTER_KEY;
    act(() => seen.lock!.requestUnlock());
    await waitFor(() => expect(seen.ehr!.isConnected).toBe(true));
    expect(seen.lock!.ehrWaitingForUnlock).toBe(false);
    await waitFor(() => expect(seen.lock!.ehrUnlockAttemptDone).toBe(1));
  });

  it('refreshes at the scheduler\'s event', async () => {
    await storeToken(new Date(Date.now() + 600_000));
    plugins.http.answer(() => ({ status: 200, body: JSON.stringify({ access_token: 'new-at', expires_in: 3600 }) }));
    const seen = renderProvider({ ehrAuthenticationConfig: standalone });
    await waitFor(() => expect(seen.ehr!.isConnected).toBe(true));
    act(() => plugins.bridge.emit('ehrTokenRefresh', null));
    const token = () => (seen.ehr?.type === 'smart-standalone' ? seen.ehr.token : undefined);
    await waitFor(() => expect(token()?.accessToken).toBe('new-at'));
    expect(token()?.refreshToken).toBe('stored-rt');
  });
});
