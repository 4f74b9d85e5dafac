import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLocalPodCredentials } from '../frame/slots';
import {
  initialConnectionState,
  OrchestratorChannelContext,
  OrchestratorConnectionContext,
  type OrchestratorConnectionState,
} from '../orchestrator/connectionContext';
import { createChannelDouble, type ChannelDouble } from '../testing/channel-double';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TestProviders } from '../testing/render';
import { clearPodDataCache } from './localPodData';
import { LocalPodProvider, useLocalPod } from './LocalPodProvider';
import { enabled, entry, orchestratorStandIn, podConfig } from './testing/standIns';

vi.mock('../auth/AuthProvider', () => ({
  useSession: () => ({ token: 'token-1', sub: 'auth0|bob', userId: 'bob-id', username: 'bob', refreshTokenLoading: false }),
}));

let plugins: PluginDoubles;
const POD_FILE = '/home/test/.local/share/com.corvanta.desktop/pod-config/bob.json';

beforeEach(() => {
  plugins = installPluginDoubles();
  clearPodDataCache();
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
  const [switched, setSwitched] = useState('');
  return (
    <div>
      <button
        onClick={() =>
          void pod
            .toggleLocalDatasetStatus({ datasetName: 'a', datasetEnabledValue: false, datasetLoadingStatus: 'disconnecting' })
            .then((ok) => setSwitched(`switched ${String(ok)}`))
        }
      >
        Switch off a
      </button>
      <p>{switched}</p>
      <p>state {String(pod.localPod.podState)}</p>
      <p>error {pod.localPodError ?? 'none'}</p>
      <p>status {pod.datasetStatus('a')}</p>
      <p>readable {String(credentials.credentialsReadable)}</p>
    </div>
  );
}

function Stack({
  orchestrator,
  channel,
  connection = initialConnectionState,
}: {
  orchestrator: ReturnType<typeof orchestratorStandIn>;
  channel: ChannelDouble;
  connection?: OrchestratorConnectionState;
}) {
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

const WAIT = { timeout: 5000 };
const ready = { ...initialConnectionState, orchestratorConnected: true, orchestratorReady: true };

describe('LocalPodProvider', () => {
  it('checks the pod once the orchestrator is ready and again at each focus', async () => {
    const orchestrator = orchestratorStandIn();
    orchestrator.setState('READY');
    const channel = createChannelDouble();
    const { rerender } = render(<Stack orchestrator={orchestrator} channel={channel} />);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(orchestrator.calls).toEqual([]);
    rerender(<Stack orchestrator={orchestrator} channel={channel} connection={ready} />);
    expect(await screen.findByText('status online', undefined, WAIT)).toBeTruthy();
    await waitFor(() => expect(orchestrator.calls.length).toBeGreaterThan(0), WAIT);
    const reads = orchestrator.calls.length;
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(orchestrator.calls.length).toBeGreaterThan(reads), WAIT);
  });

  it("follows the pod/init events, and shows NOT_RUNNING with the orchestrator's error", () => {
    const orchestrator = orchestratorStandIn();
    const channel = createChannelDouble();
    const { rerender } = render(<Stack orchestrator={orchestrator} channel={channel} />);
    act(() => channel.deliver('pod/init', { event: 'pod_startup_error', message: 'No such folder' }));
    expect(screen.getByText('state 0')).toBeTruthy();
    expect(screen.getByText('error No such folder')).toBeTruthy();
    expect(screen.getByText('status error')).toBeTruthy();
    act(() => channel.deliver('pod/init', { event: 'pod_startup_end', message: 'up' }));
    expect(screen.getByText('state 2')).toBeTruthy();
    expect(screen.getByText('error none')).toBeTruthy();
    rerender(<Stack orchestrator={orchestrator} channel={channel} connection={{ ...initialConnectionState, orchestratorLost: true }} />);
    expect(screen.getByText('error Could not connect to the orchestrator. Restart the app.')).toBeTruthy();
    expect(screen.getByText('state 0')).toBeTruthy();
  });

  it('does not check the pod again for a change the pod just took, but does when the orchestrator is ready again', async () => {
    const orchestrator = orchestratorStandIn();
    orchestrator.setState('READY');
    const channel = createChannelDouble();
    const reads = () => orchestrator.calls.filter((c) => c.path === '/pod/status').length;
    const { rerender } = render(<Stack orchestrator={orchestrator} channel={channel} connection={ready} />);
    expect(await screen.findByText('status online', undefined, WAIT)).toBeTruthy();
    await waitFor(() => expect(reads()).toBe(1), WAIT);

    // The switch reads the state once and hands the pod the change; its save changes the record.
    fireEvent.click(screen.getByRole('button', { name: 'Switch off a' }));
    expect(await screen.findByText('switched true', undefined, WAIT)).toBeTruthy();
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(reads()).toBe(2);
    expect(orchestrator.paths()).toEqual(['POST /pod/stop']);

    // Ready again (a new orchestrator): the same record is checked.
    rerender(<Stack orchestrator={orchestrator} channel={channel} connection={initialConnectionState} />);
    rerender(<Stack orchestrator={orchestrator} channel={channel} connection={ready} />);
    await waitFor(() => expect(reads()).toBe(3), WAIT);
  });
});
