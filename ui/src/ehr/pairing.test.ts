import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { logger } from '../telemetry/logger';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { latestInitialisedPairing, PairingConnection, type Pairing, type PairingRequest, type ServiceAnswer } from './pairing';

let plugins: PluginDoubles;
let scheduled: Record<string, unknown>[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date('2026-12-27T08:00:00Z'));
  plugins = installPluginDoubles();
  scheduled = [];
  plugins.bridge.handle('schedule_ehr_token_refresh', (args) => {
    scheduled.push(args.token as Record<string, unknown>);
    return `job-${scheduled.length}`;
  });
  plugins.bridge.handle('cancel_ehr_token_refresh', () => null);
});
afterEach(() => {
  vi.useRealTimers();
  plugins.restore();
});

/** The pairing service: its pairings, and a session per paired id (a status to refuse with). */
function pairingService(pairings: Pairing[] = []) {
  const state = { pairings, sessions: new Map<string, ServiceAnswer>(), calls: [] as string[], failCreate: false as boolean | 'invalid' };
  const request: PairingRequest = async (method, path) => {
    state.calls.push(`${method} ${path}`);
    if (method === 'GET' && path === '/api/pairings') return { ok: true, status: 200, data: { results: state.pairings } };
    if (method === 'POST' && path === '/api/pairings/') {
      if (state.failCreate === true) return { ok: false, status: 500, data: 'down' };
      if (state.failCreate === 'invalid') return { ok: true, status: 200, data: { id: 'p9', state: 'paired', pairingCode: 'SECRET42' } };
      const created = { id: `p${state.pairings.length + 1}`, state: 'initialised', pairingCode: `CODE${state.pairings.length + 1}`, updatedAt: new Date().toISOString() };
      state.pairings = [...state.pairings, created];
      return { ok: true, status: 200, data: created };
    }
    const session = /^\/api\/pairings\/([^/]+)\/session$/.exec(path);
    if (method === 'GET' && session) return state.sessions.get(session[1]!) ?? { ok: false, status: 500, data: 'no session' };
    const one = /^\/api\/pairings\/([^/]+)$/.exec(path);
    if (method === 'DELETE' && one) {
      state.pairings = state.pairings.filter((p) => p.id !== one[1]);
      return { ok: true, status: 200, data: 'deleted' };
    }
    return { ok: false, status: 404, data: 'unknown' };
  };
  return { state, request };
}

function connect(service: ReturnType<typeof pairingService>, updateDatasets: () => Promise<void> = async () => undefined) {
  const toasts: string[] = [];
  const connection = new PairingConnection({ request: service.request, enabled: true, toastError: (t) => void toasts.push(t), updateDatasets });
  return { connection, toasts };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const logText = () => plugins.logs.map((l) => l.message).join('\n');

describe('NextGen pairing', () => {
  it('shows the code of the initialised pairing updated last', () => {
    const pairings = [
      { id: 'a', state: 'initialised', pairingCode: 'OLD', updatedAt: '2026-12-27T07:00:00Z' },
      { id: 'b', state: 'initialised', pairingCode: 'NEW', updatedAt: '2026-12-27T07:30:00Z' },
      { id: 'c', state: 'initialised', pairingCode: 'NODATE' },
    ];
    expect(latestInitialisedPairing(pairings)?.pairingCode).toBe('NEW');
  });

  it('polls every 5 s while only initialised, then follows the session of the paired one and schedules its refresh', async () => {
    const service = pairingService();
    const { connection } = connect(service);
    connection.start();
    await settle();
    expect(service.state.calls).toEqual(['GET /api/pairings']);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(service.state.calls).toHaveLength(1);

    await connection.handleSetupPairing();
    expect(connection.pairingCode).toBe('CODE1');
    expect(service.state.calls).toEqual(['GET /api/pairings', 'POST /api/pairings/']);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(service.state.calls.filter((c) => c === 'GET /api/pairings')).toHaveLength(3);

    service.state.pairings = [{ ...service.state.pairings[0]!, state: 'paired', remoteUser: 'dr.who' }];
    service.state.sessions.set('p1', { ok: true, status: 200, data: { accessToken: 'ng-token', expiresIn: 600, timestamp: '2026-12-27T08:00:30Z' } });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(connection.isConnected()).toBe(true);
    expect(service.state.calls.at(-1)).toBe('GET /api/pairings/p1/session');
    expect(scheduled).toEqual([{ refreshToken: null, accessToken: '', expiresAt: '2026-12-27T08:10:30.000Z' }]);
    expect(logText()).toContain('Scheduling EHR token refresh for pairing p1, expires at 2026-12-27T08:10:30.000Z');
    const calls = service.state.calls.length;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(service.state.calls).toHaveLength(calls);

    await connection.handleTokenRefreshEvent();
    expect(service.state.calls.at(-1)).toBe('GET /api/pairings/p1/session');
    expect(scheduled).toHaveLength(2);
  });

  it('an unrecoverable session disconnects and reads the pairings again; a new pairing clears it', async () => {
    const service = pairingService([{ id: 'p1', state: 'paired', updatedAt: '2026-12-27T07:00:00Z' }]);
    service.state.sessions.set('p1', { ok: false, status: 404, data: { errorCode: 'session_unrecoverable' } });
    const { connection } = connect(service);
    connection.start();
    await settle();
    expect(connection.getSnapshot().isSessionUnrecoverable).toBe(true);
    expect(connection.isConnected()).toBe(false);
    expect(service.state.calls).toEqual(['GET /api/pairings', 'GET /api/pairings/p1/session', 'GET /api/pairings']);

    service.state.pairings = [{ id: 'p2', state: 'paired', updatedAt: '2026-12-27T08:00:00Z' }];
    service.state.sessions.set('p2', { ok: true, status: 200, data: { accessToken: 't', expiresIn: 60, timestamp: '2026-12-27T08:00:00Z' } });
    await connection.finalisePairing();
    await settle();
    expect(connection.getSnapshot().isSessionUnrecoverable).toBe(false);
    expect(connection.isConnected()).toBe(true);
  });

  it('finalising before NextGen used the code remembers it; a session without expiry is only logged', async () => {
    const service = pairingService();
    const { connection } = connect(service);
    await connection.handleSetupPairing();
    await expect(connection.finalisePairing()).resolves.toBe(false);
    expect(connection.getSnapshot().unusedCode).toBe('CODE1');

    service.state.pairings = [{ ...service.state.pairings[0]!, state: 'paired' }];
    service.state.sessions.set('p1', { ok: true, status: 200, data: { accessToken: 't' } });
    await expect(connection.finalisePairing()).resolves.toBe(true);
    await settle();
    expect(connection.getSnapshot().unusedCode).toBeNull();
    expect(logText()).toContain('Session for pairing p1 missing expiry information');
    expect(scheduled).toEqual([]);
  });

  it('unpairs the paired one without reading the list again', async () => {
    const service = pairingService([{ id: 'p/1', state: 'paired' }]);
    service.state.sessions.set('p/1', { ok: true, status: 200, data: {} });
    const { connection } = connect(service);
    await connection.refreshPairings();
    await connection.unpair();
    expect(service.state.calls.at(-1)).toBe('DELETE /api/pairings/p%2F1');
    expect(connection.getSnapshot()).toMatchObject({ hasUnpaired: true, pairings: [] });
    expect(connection.isConnected()).toBe(false);
  });

  it.each([
    ['the request fails', true, ['Could not generate a pairing code']],
    ['the answer is no initialised pairing', 'invalid', ['Could not generate a pairing code']],
  ] as const)('creating a pairing: %s', async (_name, failCreate, toasts) => {
    const service = pairingService();
    service.state.failCreate = failCreate;
    const updated: number[] = [];
    const { connection, toasts: shown } = connect(service, async () => void updated.push(1));
    await connection.handleSetupPairing();
    expect(shown).toEqual(toasts);
    expect(updated).toEqual([]);
    expect(connection.pairingCode).toBeUndefined();
  });

  it('an answer that is no initialised pairing is logged without its code', async () => {
    const error = vi.spyOn(logger, 'error').mockImplementation(() => undefined);
    const service = pairingService();
    service.state.failCreate = 'invalid';
    const { connection } = connect(service);
    await connection.handleSetupPairing();
    const line = error.mock.calls.map(([text]) => String(text)).find((text) => text.startsWith('Pairing creation did not return a valid initialised pairing: '));
    error.mockRestore();
    expect(line).toContain('"id":"p9"');
    expect(line).not.toContain('SECRET42');
  });

  it('a code made while the datasets cannot be updated says so and keeps the code', async () => {
    const service = pairingService();
    const { connection, toasts } = connect(service, async () => Promise.reject(new Error('pod down')));
    await connection.handleSetupPairing();
    expect(connection.pairingCode).toBe('CODE1');
    expect(toasts).toEqual(['Pairing code was created but your datasets could not be updated. Try again or restart the app.']);
  });

  it('reads nothing while the user may not use the service', async () => {
    const service = pairingService();
    const connection = new PairingConnection({ request: service.request, enabled: false, toastError: () => undefined, updateDatasets: async () => undefined });
    connection.start();
    await settle();
    expect(service.state.calls).toEqual([]);
    connection.update({ enabled: true });
    await settle();
    expect(service.state.calls).toEqual(['GET /api/pairings']);
  });

  it('being allowed reads the list after the update returns, so no listener runs during it (a render)', async () => {
    const service = pairingService();
    const connection = new PairingConnection({ request: service.request, enabled: false, toastError: () => undefined, updateDatasets: async () => undefined });
    const heard = vi.fn();
    connection.subscribe(heard);
    connection.update({ enabled: true });
    expect(heard).not.toHaveBeenCalled();
    expect(service.state.calls).toEqual([]);
    await settle();
    expect(service.state.calls).toEqual(['GET /api/pairings']);
    expect(heard).toHaveBeenCalled();
  });

  it('polls again when started after a stop (a page mounted a second time)', async () => {
    const service = pairingService([{ id: 'p1', state: 'initialised', pairingCode: 'CODE1', updatedAt: '2026-12-27T07:00:00Z' }]);
    const { connection } = connect(service);
    connection.start();
    await settle();
    connection.dispose();
    connection.start();
    await settle();
    expect(service.state.calls).toEqual(['GET /api/pairings', 'GET /api/pairings']);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(service.state.calls).toEqual(['GET /api/pairings', 'GET /api/pairings', 'GET /api/pairings']);
  });
});
