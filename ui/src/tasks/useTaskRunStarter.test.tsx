import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useContext, useEffect } from 'react';
import { IdentityProvider, SessionProvider } from '../auth/AuthProvider';
import { createAuth, type Auth } from '../auth/runtime';
import { memoryVault } from '../auth/vault';
import { OrchestratorChannelContext } from '../orchestrator/connectionContext';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { FeatureFlagsProvider, FeatureFlagUserContext } from '../telemetry/flags';
import { signedInEntries } from '../testing/app';
import { createChannelDouble, type ChannelDouble } from '../testing/channel-double';
import { TEST_SETTINGS } from '../testing/fixtures';
import { TestProviders } from '../testing/render';
import { TaskRunContext, type TaskRunContextValue } from './taskRunContext';
import { TaskRunProvider } from './TaskRunProvider';
import { useProjectTaskStarter, type ProjectTaskStartArgs } from './useTaskRunStarter';

let plugins: PluginDoubles;
let channel: ChannelDouble;
let auth: Auth;
let starter: ReturnType<typeof useProjectTaskStarter>;
let run: TaskRunContextValue;

const ARGS: ProjectTaskStartArgs = { projectId: 'p1', projectName: 'Study', podIdentifiers: ['bob/retina'], templateVariables: { t: 1 }, taskName: 'Run 1' };
const DEFINITIONS = { results: [{ definition: { template: { t: { type: 'number' } }, task: { algorithm: [{ name: 'a', arguments: { t: '{{t}}' } }] } } }] };

function Harness() {
  const value = useProjectTaskStarter(ARGS);
  const state = useContext(TaskRunContext);
  useEffect(() => {
    starter = value;
    run = state;
  });
  return null;
}

async function renderStarter(flags: Record<string, unknown>) {
  const user = { username: 'ada', email: 'ada@corvanta.test', sub: 'auth0|user-1', userAgent: 'test' };
  render(
    <TestProviders>
      <FeatureFlagsProvider client={{ identify: async () => flags }}>
        <FeatureFlagUserContext user={user}>
          <IdentityProvider auth={auth}>
            <SessionProvider>
              <OrchestratorChannelContext.Provider value={channel}>
                <TaskRunProvider>
                  <Harness />
                </TaskRunProvider>
              </OrchestratorChannelContext.Provider>
            </SessionProvider>
          </IdentityProvider>
        </FeatureFlagUserContext>
      </FeatureFlagsProvider>
    </TestProviders>,
  );
  await waitFor(() => expect(channel.hasListeners('modeller')).toBe(true));
  // The flags arrive once the user is identified.
  await act(async () => undefined);
}

beforeEach(async () => {
  plugins = installPluginDoubles();
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  plugins.http.answer((request) =>
    request.url === 'https://hub.test/api/projects/p1/task-definitions' ? { status: 200, body: JSON.stringify(DEFINITIONS) } : { status: 404, body: '' });
  channel = createChannelDouble();
  auth = await createAuth(TEST_SETTINGS, { vault: memoryVault(signedInEntries()) });
});
afterEach(() => plugins.restore());

describe('useProjectTaskStarter', () => {
  it.each([
    ['off', {}, 4],
    ['on', { enablePersistTaskRunMetadata: true }, 5],
  ])('reads the definitions and sends "modeller" with the flag %s', async (_name, flags, count) => {
    await renderStarter(flags);
    await act(async () => {
      await starter.startTask();
    });
    expect(channel.emitted.map((e) => e.event)).toEqual(['modeller']);
    const sent = channel.emitted[0]!.args;
    expect(sent).toHaveLength(count);
    expect(sent.slice(1, 4)).toEqual(['p1', expect.stringMatching(/^ey/), expect.stringMatching(/^\d{4}-\d\d-\d\dT.*Z$/)]);
    expect((sent[0] as { task: unknown }).task).toMatchObject({ algorithm: [{ name: 'a', arguments: { t: 1 } }] });
    if (count === 5) expect(sent[4]).toEqual({ templateVariables: { t: 1 } });
    expect(starter.response).toEqual({ success: true });
    expect(starter.loading).toBe(false);
  });

  it('refuses while a run is running and changes nothing', async () => {
    await renderStarter({});
    act(() => channel.deliver('modeller', { in_progress: true, project_id: 'p0' }));
    await act(async () => {
      await starter.startTask();
    });
    expect(await screen.findByText('Could not start task Run 1, as there is a different task already running.')).toBeTruthy();
    expect(channel.emitted).toEqual([]);
    expect(plugins.http.requests.filter((r) => r.url.includes('/task-definitions'))).toEqual([]);
    expect(run.taskStatus).toEqual({ status: 'running', projectId: 'p0' });
    expect(starter.loading).toBe(false);
  });

  it('marks the run failed when the orchestrator cannot be reached', async () => {
    channel.setVerified(false);
    await renderStarter({});
    await act(async () => {
      await starter.startTask();
    });
    expect(run.taskStatus).toMatchObject({ status: 'failed', error: 'Could not start task: the orchestrator is not connected' });
    expect(starter.error).toBe('Could not start task: the orchestrator is not connected');
    expect(await screen.findByText('Could not start task: the orchestrator is not connected')).toBeTruthy();
  });

  it('sets the error when the definitions cannot be read', async () => {
    plugins.http.answer(() => ({ status: 500, body: '' }));
    await renderStarter({});
    await act(async () => {
      await starter.startTask();
    });
    expect(starter.error).toBe('HTTP 500');
    expect(starter.loading).toBe(false);
    expect(channel.emitted).toEqual([]);
  });
});
