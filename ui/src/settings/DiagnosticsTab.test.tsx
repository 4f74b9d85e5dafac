import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installBridgeDouble, type BridgeDouble } from '../testing/bridge-double';
import { createChannelDouble, type ChannelDouble } from '../testing/channel-double';
import { TestProviders } from '../testing/render';
import {
  OrchestratorChannelContext,
  OrchestratorConnectionContext,
  initialConnectionState,
  OrchestratorSocketEvent,
} from '../orchestrator/connectionContext';
import type { OrchestratorHealthResponse } from '../orchestrator/health';
import { DiagnosticsTab, GPU_POLL_MS, NO_CACHES_TEXT, RESTORED_TEXT, type DiagnosticsTabProps } from './DiagnosticsTab';

const HEALTH: OrchestratorHealthResponse = {
  installation_uuid: 'uuid-1',
  hardware_acceleration: 'cpu',
  orchestrator_pid: 4242,
  orchestrator_memory: 1536,
  pod_pid: null,
  pod_memory: null,
};

let bridge: BridgeDouble;
let channel: ChannelDouble;
beforeEach(() => {
  bridge = installBridgeDouble();
  bridge.handle('get_gpu_data', () => ({ gpuCount: 0, gpus: [] }));
  bridge.handle('read_orchestrator_process_metadata', () => ({ pid: '4242' }));
  channel = createChannelDouble();
});
afterEach(() => {
  bridge.restore();
  vi.useRealTimers();
});

const log = () => ({ info: vi.fn(), warn: vi.fn(), debug: vi.fn() });

function renderTab(props: Partial<DiagnosticsTabProps> = {}) {
  const all: DiagnosticsTabProps = {
    appVersion: '15.1.0',
    userId: 'auth0|u1',
    getHealth: async () => HEALTH,
    unlock: vi.fn(async () => 'unlocked'),
    log: log(),
    keyFlags: { copyCacheKey: true, exportRecoveryKey: true },
    ...props,
  };
  render(
    <TestProviders>
      <OrchestratorConnectionContext.Provider value={{ ...initialConnectionState, orchestratorConnected: true, orchestratorVersion: '2.3.4' }}>
        <OrchestratorChannelContext.Provider value={channel}>
          <DiagnosticsTab {...all} />
        </OrchestratorChannelContext.Provider>
      </OrchestratorConnectionContext.Provider>
    </TestProviders>,
  );
  return all;
}

describe('diagnostics tab', () => {
  it('shows the health answer checked against the recorded pid', async () => {
    renderTab();
    expect(await screen.findByText('uuid-1')).toBeTruthy();
    expect(screen.getByText('4242')).toBeTruthy();
    expect(screen.getByText('1.5KB')).toBeTruthy();
    expect(screen.getByText('v2.3.4')).toBeTruthy();
    expect(screen.getByText('Connected')).toBeTruthy();
    expect(screen.getByText('Not reported yet')).toBeTruthy();
  });

  it('polls the hardware every ten seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    renderTab();
    await waitFor(() => expect(bridge.calls.filter((c) => c.command === 'get_gpu_data')).toHaveLength(1));
    await act(() => vi.advanceTimersByTimeAsync(GPU_POLL_MS));
    expect(bridge.calls.filter((c) => c.command === 'get_gpu_data')).toHaveLength(2);
  });

  it('leaves out the cache encryption section with both flags off', async () => {
    renderTab({ keyFlags: { copyCacheKey: false, exportRecoveryKey: false } });
    await screen.findByText('uuid-1');
    expect(screen.queryByRole('region', { name: 'Cache encryption' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Restore recovery key' })).toBeNull();
  });

  it('reports a refused copy with its reason and audit fields', async () => {
    bridge.handle('copy_cache_key', () => {
      throw 'item_unreadable';
    });
    const props = renderTab();
    await userEvent.click(screen.getByRole('button', { name: 'Copy cache key' }));
    expect(await screen.findByText('No cache key on this machine')).toBeTruthy();
    expect(props.log!.warn).toHaveBeenCalledWith('Cache key not copied', {
      event: 'desktop_cache_key_copy',
      outcome: 'failed',
      reason: 'item_unreadable',
      user_id: 'auth0|u1',
    });
  });

  it('shows "Copied" for five seconds after an export', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    bridge.handle('export_recovery_key', () => null);
    const props = renderTab();
    await userEvent.click(screen.getByRole('button', { name: 'Export recovery key' }));
    expect(await screen.findByText('Copied')).toBeTruthy();
    expect(props.log!.info).toHaveBeenCalledWith('Recovery key exported', expect.objectContaining({ outcome: 'copied' }));
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(screen.queryByText('Copied')).toBeNull();
  });

  it('asks to confirm when no cache records the key, then restores and unlocks', async () => {
    const answers: unknown[] = [];
    bridge.handle('restore_recovery_key', (args) => {
      answers.push(args);
      if (!args.confirmNoCaches) throw 'no_caches_recorded';
      return 'restored';
    });
    const props = renderTab();
    await userEvent.click(screen.getByRole('button', { name: 'Restore recovery key' }));
    const dialog = await screen.findByRole('dialog');
    const restore = within(dialog).getByRole('button', { name: 'Restore' }) as HTMLButtonElement;
    expect(restore.disabled).toBe(true);
    await userEvent.type(within(dialog).getByLabelText('Recovery key'), ' key-1 ');
    await userEvent.click(restore);
    expect(await within(dialog).findByText(NO_CACHES_TEXT)).toBeTruthy();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Restore anyway' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(answers).toEqual([
      { recoveryKey: ' key-1 ', confirmNoCaches: false },
      { recoveryKey: ' key-1 ', confirmNoCaches: true },
    ]);
    expect(screen.getByText(RESTORED_TEXT)).toBeTruthy();
    expect(props.unlock).toHaveBeenCalledTimes(1);
  });

  it('counts a rejection that is not text as unexpected', async () => {
    bridge.handle('restore_recovery_key', () => {
      throw { code: 5 };
    });
    const props = renderTab();
    await userEvent.click(screen.getByRole('button', { name: 'Restore recovery key' }));
    const dialog = await screen.findByRole('dialog');
    await userEvent.type(within(dialog).getByLabelText('Recovery key'), 'k');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Restore' }));
    expect(await within(dialog).findByText("Couldn't restore the recovery key. Try again.")).toBeTruthy();
    expect(props.log!.warn).toHaveBeenCalledWith('Recovery key not restored', expect.objectContaining({ outcome: 'refused', reason: 'unexpected' }));
    expect(props.unlock).not.toHaveBeenCalled();
  });

  it('shows a spinner while the Hugging Face download runs, then a check or a cross', async () => {
    let answer: (response: Response) => void = () => undefined;
    const fetcher = vi.fn(() => new Promise<Response>((resolve) => (answer = resolve)));
    const props = renderTab({ fetcher });
    const button = screen.getByRole('button', { name: 'Run Test: Huggingface Model Download' });
    await userEvent.click(button);
    expect(fetcher).toHaveBeenCalledWith('https://hf.test/corvanta-test/diagnostic-model/resolve/main/pytorch_model.bin', expect.anything());
    const row = button.parentElement!;
    expect(within(row).getByLabelText('Running')).toBeTruthy();
    act(() => answer(new Response('bin', { headers: { 'content-type': 'application/octet-stream' } })));
    expect(await within(row).findByLabelText('Passed')).toBeTruthy();

    await userEvent.click(button);
    act(() => answer(new Response('busy', { status: 503 })));
    expect(await within(row).findByLabelText('Failed')).toBeTruthy();
    expect(props.log!.warn).toHaveBeenCalledWith('Diagnostics - Huggingface returned bad response: 503 - busy');
  });

  it('runs the message service test over the channel', async () => {
    renderTab();
    await userEvent.click(screen.getByRole('button', { name: 'Run Test: Message Service Download Test' }));
    expect(channel.emitted.map((e) => e.event)).toEqual([OrchestratorSocketEvent.MessageServiceDiagnosticsCheck]);
    act(() => channel.deliver(OrchestratorSocketEvent.MessageServiceDiagnostics, { success: false, error: 'queue unreachable' }));
    expect(await screen.findByText('queue unreachable')).toBeTruthy();
    channel.setVerified(false);
    await userEvent.click(screen.getByRole('button', { name: 'Run Test: Message Service Download Test' }));
    expect(await screen.findByText('Unable to contact orchestrator.')).toBeTruthy();
  });
});
