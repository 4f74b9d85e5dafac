import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLocalPodCredentials } from '../frame/slots';
import {
  initialConnectionState,
  OrchestratorChannelContext,
  OrchestratorConnectionContext,
  type OrchestratorConnectionState,
} from '../orchestrator/connectionContext';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { createChannelDouble, type ChannelDouble } from '../testing/channel-double';
import { TestProviders } from '../testing/render';
import { clearPodDataCache } from './localPodData';
import { LocalPodProvider, useLocalPod } from './LocalPodProvider';
import { enabled, entry, orchestratorStandIn, podConfig } from './testing/standIns';

vi.mock('../auth/AuthProvider', () => ({
  useSession: () => ({ token: 'token-1', sub: 'auth0|bob', userId: 'bob-id', username: 'bob', refreshTokenLoading: false }),
}));

let plugins: PluginDoubles;
let channel: ChannelDouble;
const POD_FILE = '/home/test/.local/share/com.corvanta.desktop/pod-config/bob.json';

beforeEach(() => {
  plugins = installPluginDoubles();
  clearPodDataCache();
  channel = createChannelDouble();
  plugins.files.set(
    POD_FILE,
    new TextEncoder().encode(
      JSON.stringify({ podName: 'desktop-abc', hostname: 'lab-mac', podConfig: podConfig([entry('a')], { cluster_id: 'c-1' }), podUserInputs: enabled('a') }),
    ),
  );
});
afterEach(() => plugins.restore());

function Probe() {
  const pod = useLocalPod();
  const credentials = useLocalPodCredentials();
  return (
    <div>
      <p>state {String(pod.localPod.podState)}</p>
      <p>error {pod.localPodError ?? 'none'}</p>
      <p>status {pod.datasetStatus('a')}</p>
      <p>readable {String(credentials.credentialsReadable)}</p>
    </div>
  );
}

function Stack({ orchestrator, connection = initialConnectionState }: { orchestrator: ReturnType<typeof orchestratorStandIn>; connection?: OrchestratorConnectionState }) {
  return (
    <TestProviders>
      <OrchestratorConnectionContext.Provider value={connection}>
        <OrchestratorChannelContext.Provider value={channel}>
          <LocalPodProvider orchestrator={orchestrator.client}>
            <Probe />
          </LocalPodProvider>
        </OrchestratorChannelContext.Provider>
      </OrchestratorConnectionContext.Provider>
    </TestProviders>
  );
}

describe('LocalPodProvider', () => {
  it('checks the pod once the orchestrator is ready and again at each focus', async () => {
    const orchestrator = orchestratorStandIn();
    Object.assign(orchestrator.pod, { running: true, ready: true });
    const { rerender } = render(<Stack orchestrator={orchestrator} />);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(orchestrator.calls).toEqual([]);
    await act(async () => {
      rerender(<Stack orchestrator={orchestrator} connection={{ ...initialConnectionState, orchestratorConnected: true, orchestratorReady: true }} />);
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(await screen.findByText('status online')).toBeTruthy();
    const reads = orchestrator.calls.length;
    expect(reads).toBeGreaterThan(0);
    await act(async () => {
      window.dispatchEvent(new Event('focus'));
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(orchestrator.calls.length).toBeGreaterThan(reads);
  });

  it('shows NOT_RUNNING with the orchestrator error, and follows pod/init events', async () => {
    const orchestrator = orchestratorStandIn();
    Object.assign(orchestrator.pod, { running: true, ready: true });
    const { rerender } = render(<Stack orchestrator={orchestrator} />);
    await act(async () => {
      rerender(<Stack orchestrator={orchestrator} connection={{ ...initialConnectionState, orchestratorReady: true }} />);
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(await screen.findByText('state 2')).toBeTruthy();
    act(() => channel.deliver('pod/init', { event: 'pod_startup_error', message: 'No such folder' }));
    expect(screen.getByText('error No such folder')).toBeTruthy();
    expect(screen.getByText('status error')).toBeTruthy();
    rerender(<Stack orchestrator={orchestrator} connection={{ ...initialConnectionState, orchestratorReady: true, orchestratorLost: true }} />);
    expect(screen.getByText('error Could not connect to the orchestrator. Restart the app.')).toBeTruthy();
    expect(screen.getByText('state 0')).toBeTruthy();
  });
});
