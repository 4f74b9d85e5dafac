import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installBridgeDouble, type BridgeDouble } from '../testing/bridge-double';
import { TestProviders } from '../testing/render';
import { OrchestratorSettings } from './ApplicationTab';
import { settingsTabOf } from './SettingsPage';

describe('settings tab from the address', () => {
  it.each([
    [null, 'account'],
    ['nonsense', 'account'],
    ['proxy', 'proxy'],
    ['diagnostics', 'diagnostics'],
    ['Proxy', 'account'],
  ])('view=%j opens %s', (view, tab) => {
    expect(settingsTabOf(view)).toBe(tab);
  });
});

describe('orchestrator settings section', () => {
  let bridge: BridgeDouble;
  beforeEach(() => {
    bridge = installBridgeDouble();
    bridge.handle('load_orchestrator_config_file_and_proxy', () => ({
      ORCHESTRATOR_LOG_LEVEL: 'INFO',
      CORVANTA_HUGGINGFACE_USER_ACCESS_TOKEN: 'hf_secret_value',
      HTTPS_PROXY: 'http://proxy',
    }));
  });
  afterEach(() => bridge.restore());

  it('never shows the token and sends only the edited setting', async () => {
    bridge.handle('update_config_and_relaunch_orchestrator', () => null);
    render(
      <TestProviders>
        <OrchestratorSettings version="2.0.0" />
      </TestProviders>,
    );
    expect(await screen.findByText('******')).toBeTruthy();
    expect(screen.queryByText('hf_secret_value')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Edit details' }));
    await userEvent.click(screen.getByRole('combobox', { name: 'Log level' }));
    await userEvent.click(screen.getByRole('option', { name: 'DEBUG' }));
    await userEvent.click(screen.getByRole('button', { name: 'Save details' }));
    const dialog = await screen.findByRole('dialog');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Yes, Proceed' }));
    expect(await screen.findByText('Orchestrator settings updated successfully')).toBeTruthy();
    const sent = bridge.calls.filter((c) => c.command === 'update_config_and_relaunch_orchestrator');
    expect(sent.map((c) => c.args)).toEqual([{ orchestratorConfig: { ORCHESTRATOR_LOG_LEVEL: 'DEBUG' } }]);
  });
});
