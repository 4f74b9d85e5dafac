// The connection provider in the whole stack: its notices reach the toast list, the program's
// events reach it, and the background-updates flag reaches the program.
import { afterEach, describe, expect, it } from 'vitest';
import { act, screen, waitFor } from '@testing-library/react';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import { SUPERVISOR_STATE_EVENT } from './supervisor';

let app: AppHarness | undefined;
afterEach(() => app?.plugins.restore());

const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 30)));

async function signedIn(flags: Record<string, unknown> = {}) {
  app = await renderApp({ path: '/projects', entries: signedInEntries(), flags });
  app.plugins.bridge.handle('set_orchestrator_background_updates', () => null);
  await screen.findByRole('navigation', { name: 'Main' });
  await settle();
  return app;
}

const switchCalls = (h: AppHarness) => h.plugins.bridge.calls.filter((c) => c.command === 'set_orchestrator_background_updates').map((c) => c.args);

describe('the orchestrator connection in the stack', () => {
  it('a supervised restart shows its attempt, then "restarted" once this run\'s orchestrator answers', async () => {
    const h = await signedIn();
    act(() => h.plugins.bridge.emit(SUPERVISOR_STATE_EVENT, { state: { status: 'running', pid: 3 }, attempts: 0, lastExit: null }));
    act(() => h.channel.deliver('orchestrator_metadata', { orchestrator_uuid: 'launch-1' }));
    await waitFor(() => expect(h.channel.isVerified()).toBe(true));
    act(() => h.channel.deliver('disconnect', 'transport close'));
    act(() =>
      h.plugins.bridge.emit(SUPERVISOR_STATE_EVENT, { state: { status: 'relaunching', attempt: 1, inSecs: 1, reason: 'crash' }, attempts: 1, lastExit: null }),
    );
    expect(await screen.findByText('Attempt 1 of 3. Background and scheduled runs will resume when it is back.')).toBeTruthy();

    act(() => h.channel.deliver('orchestrator_metadata', { orchestrator_uuid: 'launch-1' }));
    expect(await screen.findByText('The orchestrator has been restarted')).toBeTruthy();
    await waitFor(() => expect(screen.queryByText('Restarting the orchestrator')).toBeNull());
    expect(h.logLines()).toContain('Found orchestrator (launch-1) started by this run of the app, or development server');
  });

  it('forwards the background-updates flag as exactly true, and keeps no handlers during a launch', async () => {
    const h = await signedIn({ enableOrchestratorBackgroundUpdates: true });
    await waitFor(() => expect(switchCalls(h)).toContainEqual({ enabled: true }));
    expect(h.channel.hasListeners('orchestrator_metadata')).toBe(true);
    act(() => h.plugins.bridge.emit('LAUNCH_PROGRESS', { stage: 'downloading', progressPercentage: 12 }));
    await waitFor(() => expect(h.channel.hasListeners('orchestrator_metadata')).toBe(false));
    act(() => h.plugins.bridge.emit('LAUNCH_PROGRESS', { stage: 'done', progressPercentage: 100 }));
    await waitFor(() => expect(h.channel.hasListeners('orchestrator_metadata')).toBe(true));
  });
});
