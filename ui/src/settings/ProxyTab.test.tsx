import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TestProviders } from '../testing/render';
import { ProxyTab } from './ProxyTab';

describe('proxy tab', () => {
  let plugins: PluginDoubles;
  beforeEach(() => {
    plugins = installPluginDoubles();
    plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: 'http://proxy:3128', proxyUsername: 'ada', proxyPassword: 'pw-123', noProxy: null }));
  });
  afterEach(() => plugins.restore());

  const setCalls = () => plugins.bridge.calls.filter((c) => c.command === 'set_proxy_config').map((c) => c.args);

  it('masks the password and removes every value before restarting', async () => {
    plugins.bridge.handle('set_proxy_config', () => null);
    render(<TestProviders><ProxyTab /></TestProviders>);
    expect(await screen.findByText('******')).toBeTruthy();
    expect(screen.queryByText('pw-123')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Remove settings' }));
    await userEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Remove and restart app' }));
    await waitFor(() => expect(plugins.restarts).toBe(1));
    expect(setCalls()).toEqual([{ proxyUrl: '', proxyUsername: '', proxyPassword: '' }]);
  });

  it('shows a refused save on the tab and does not restart', async () => {
    plugins.bridge.handle('set_proxy_config', () => {
      throw 'Invalid proxy URL';
    });
    render(<TestProviders><ProxyTab /></TestProviders>);
    await screen.findByText('******');
    await userEvent.click(screen.getByRole('button', { name: 'Edit details' }));
    const url = screen.getByLabelText('Proxy URL');
    await userEvent.clear(url);
    await userEvent.type(url, 'not a url');
    await userEvent.click(screen.getByRole('button', { name: 'Save and restart app' }));
    expect(await screen.findByText('Invalid proxy URL')).toBeTruthy();
    expect(plugins.restarts).toBe(0);
    expect(setCalls()).toEqual([{ proxyUrl: 'not a url', proxyUsername: 'ada', proxyPassword: 'pw-123' }]);
  });
});
