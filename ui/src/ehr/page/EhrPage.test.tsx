import { afterEach, describe, expect, it } from 'vitest';
import { resetProxyCache } from '../../api/proxiedFetch';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../../testing/app';
import { headerOf } from '../../testing/render';
import type { FakeHttpRequest } from '../../plugins/testing/plugin-doubles';
import { LOCAL_DATA_FOLDER } from '../../testing/keychain';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

/** The pairing service of the platform: pairings it holds, and whether NextGen used the code. */
function pairingService(harness: AppHarness) {
  const state = { pairings: [] as Record<string, unknown>[], nextgenUsedCode: false, calls: [] as string[] };
  harness.platform.answer = (request) => {
    const url = new URL(request.url);
    if (url.origin !== 'https://smart.test') return undefined;
    state.calls.push(`${request.method} ${url.pathname}`);
    if (!headerOf(request, 'authorization')?.startsWith('Bearer ')) return { status: 401, body: '' };
    if (request.method === 'GET' && url.pathname === '/api/pairings') {
      const pairings = state.pairings.map((p) => (state.nextgenUsedCode ? { ...p, state: 'paired', remoteUser: 'dr.kim', createdAt: '2026-12-27T09:05:00' } : p));
      return { status: 200, body: JSON.stringify({ results: pairings }) };
    }
    if (request.method === 'POST' && url.pathname === '/api/pairings/') {
      const created = { id: 'pair-1', state: 'initialised', pairingCode: 'K7Q-22', updatedAt: '2026-12-27T09:00:00Z' };
      state.pairings = [created];
      return { status: 200, body: JSON.stringify(created) };
    }
    if (url.pathname === '/api/pairings/pair-1/session') return { status: 200, body: JSON.stringify({ accessToken: 'ng-at', expiresIn: 900, timestamp: '2026-12-27T09:05:00Z' }) };
    if (request.method === 'DELETE' && url.pathname === '/api/pairings/pair-1') {
      state.pairings = [];
      state.nextgenUsedCode = false;
      return { status: 200, body: 'deleted' };
    }
    return { status: 404, body: '' };
  };
  return state;
}

describe('/ehr', () => {
  it('pairs with NextGen: a code, finalising too early, the pairing, unpairing', async () => {
    app = await renderApp({ path: '/ehr', entries: signedInEntries(), flags: { smartOnFhirPairingEnabled: true } });
    const scheduled: unknown[] = [];
    app.plugins.bridge.handle('schedule_ehr_token_refresh', (args) => (scheduled.push(args.token), 'job-1'));
    app.plugins.bridge.handle('cancel_ehr_token_refresh', () => null);
    const service = pairingService(app);

    await userEvent.click(await screen.findByRole('button', { name: 'Generate Code' }));
    await waitFor(() => expect((screen.getByLabelText('Pairing Code') as HTMLInputElement).value).toBe('K7Q-22'));
    expect(screen.getByText('This code will expire in 15 minutes')).toBeTruthy();

    await userEvent.click(screen.getByRole('button', { name: 'Finalise Pairing' }));
    await screen.findByText(/NextGen has not used this code yet/);

    service.nextgenUsedCode = true;
    await userEvent.click(screen.getByRole('button', { name: 'Finalise Pairing' }));
    await screen.findByText('Successfully paired. User: dr.kim on 27 Dec 2026 at 09:05.');
    await waitFor(() => expect(scheduled).toEqual([{ refreshToken: null, accessToken: '', expiresAt: '2026-12-27T09:20:00.000Z' }]));
    expect(service.calls).toContain('GET /api/pairings/pair-1/session');

    await userEvent.click(screen.getByRole('button', { name: 'Unpair from NextGen' }));
    await screen.findByText(/^Unpaired from NextGen. Click Generate Code/);
    expect(service.calls.at(-1)).toBe('DELETE /api/pairings/pair-1');
  });

  it('the tester sends with the pairing session\'s token through the user\'s proxy', async () => {
    app = await renderApp({ path: '/ehr', entries: signedInEntries(), flags: { smartOnFhirPairingEnabled: true, enableFhirRequestDebugger: true } });
    app.plugins.bridge.handle('schedule_ehr_token_refresh', () => 'job-1');
    const service = pairingService(app);
    service.pairings = [{ id: 'pair-1', state: 'initialised', pairingCode: 'K7Q-22', updatedAt: '2026-12-27T09:00:00Z' }];
    service.nextgenUsedCode = true;
    const sent: FakeHttpRequest[] = [];
    const platform = app.platform.answer!;
    app.platform.answer = (request) => {
      if (!request.url.startsWith('https://fhir.test/')) return platform(request);
      sent.push(request);
      return { status: 200, body: '{"resourceType":"CapabilityStatement"}' };
    };
    app.plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: 'http://proxy:3128', proxyUsername: null, proxyPassword: null, noProxy: null }));
    resetProxyCache();

    await screen.findByText(/^Successfully paired/);
    await screen.findByText('Copy EHR token');
    await userEvent.type(screen.getByLabelText('FHIR base URL'), 'https://fhir.test/r4');
    await userEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(screen.getByTestId('tester-summary').textContent).toMatch(/^GET https:\/\/fhir\.test\/r4\/metadata → 200/));
    expect(sent.map((request) => [headerOf(request, 'authorization'), request.proxy])).toEqual([['Bearer ng-at', { all: { url: 'http://proxy:3128' } }]]);
  });

  it('backend service: the public keys to register, stored sealed, no private half shown', async () => {
    const config = { name: 'Site EHR', clientId: 'client-1', audience: 'https://ehr.test/aud', tokenUrl: 'https://ehr.test/token', scope: 'system/*.read', fhirBaseUrl: 'https://ehr.test/fhir/' };
    app = await renderApp({ path: '/ehr', entries: signedInEntries(), flags: { ehrBackendServiceAuthConfig: config } });
    app.plugins.dirs.add(LOCAL_DATA_FOLDER);
    await screen.findByText('Awaiting configuration with your EHR.');
    const field = () => screen.getByLabelText('Public JWKs') as HTMLTextAreaElement;
    // Making an RSA key takes a while on a busy machine.
    await waitFor(() => expect(field().value).toContain('"keys"'), { timeout: 20_000 });
    const jwks = JSON.parse(field().value) as { keys: Record<string, unknown>[] };
    expect(jwks.keys.map((k) => [k.alg, k.kty])).toEqual([
      ['ES384', 'EC'],
      ['RS384', 'RSA'],
    ]);
    expect(jwks.keys.some((k) => 'd' in k)).toBe(false);
    expect(screen.getByText('Copy to clipboard')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /^Connect to/ })).toBeNull();
    expect(document.title).toBe('EHR Connection');
    const stored = [...app.plugins.files.entries()].find(([path]) => path.endsWith('/smart-backend-service'));
    expect(stored && new TextDecoder().decode(stored[1])).not.toContain(String(jwks.keys[0]!.kid));
  });

  it('standalone: logs in through the system browser; the tester refuses to send without a token', async () => {
    const standalone = {
      provider: 'generic r4',
      name: 'Clinic EHR',
      clientId: 'c',
      authorizationUrl: 'https://ehr.test/authorize',
      tokenUrl: 'https://ehr.test/token',
      audience: 'https://ehr.test/fhir',
      smartScopes: 'patient/*.read launch',
    };
    app = await renderApp({ path: '/ehr', entries: signedInEntries(), flags: { ehrAuthenticationConfig: standalone, enableFhirRequestDebugger: true, ehrAuthenticationDebug: { debugLogging: true } } });
    await screen.findByRole('heading', { name: 'EMR Integration' });
    expect(screen.getByText('Not connected')).toBeTruthy();
    expect(within(screen.getByTestId('scope-view')).getByText('Not connected; showing configured scopes')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Log in with Clinic EHR' }));
    await waitFor(() => expect(app!.plugins.opened.at(-1)).toMatch(/^https:\/\/ehr\.test\/authorize\?/));

    expect((screen.getByLabelText('FHIR base URL') as HTMLInputElement).value).toBe('https://ehr.test/fhir');
    expect(screen.getByText('Connect an EHR first')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.title).toBe('SMART on FHIR');
  });
});
