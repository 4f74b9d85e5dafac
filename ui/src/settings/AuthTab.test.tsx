import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TestProviders } from '../testing/render';
import { AuthTab } from './AuthTab';

const ED25519 = 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIF54GpDfdVoR/39EO2DnhEsODEfWkAm3+Vpc+5K2PgP2 test@ed25519';
const USER = 'ada lovelace/x';
const KEYS = 'https://hub.test/api/ada%20lovelace%2Fx/keys';

describe('authentication tab', () => {
  let plugins: PluginDoubles;
  let stored: { id: number; public_key: string }[];
  beforeEach(() => {
    plugins = installPluginDoubles();
    plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
    stored = [{ id: 3, public_key: 'not a key' }];
    plugins.http.answer((request) => {
      const text = request.body ? new TextDecoder().decode(request.body) : '';
      if (request.method === 'POST' && request.url.split('?')[0] === KEYS) {
        stored.push({ id: 4, public_key: (JSON.parse(text) as { key: string }).key });
        return { status: 200, body: '{}' };
      }
      if (request.method === 'GET' && request.url === `${KEYS}?version=2`) return { status: 200, headers: [['content-type', 'application/json']], body: JSON.stringify({ keys: stored }) };
      return { status: 404, body: '{}' };
    });
  });
  afterEach(() => plugins.restore());

  it('refuses a text that is no SSH key, adds a valid one and shows its hash', async () => {
    render(<TestProviders><AuthTab username={USER} /></TestProviders>);
    expect(await screen.findByText('Key 3')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Add public key' }));
    const dialog = await screen.findByRole('dialog');
    const field = within(dialog).getByLabelText('Please enter a SSH public key');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Add key' }));
    expect(await within(dialog).findByText('Please provide an SSH public key')).toBeTruthy();
    await userEvent.type(field, 'ssh-rsa nonsense');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Add key' }));
    expect(await within(dialog).findByText('Please provide a valid SSH public key')).toBeTruthy();
    expect(plugins.http.requests.filter((r) => r.method === 'POST')).toHaveLength(0);

    await userEvent.clear(field);
    await userEvent.click(field);
    await userEvent.paste(ED25519);
    await userEvent.click(within(dialog).getByRole('button', { name: 'Add key' }));
    expect(await screen.findByText('Key hash: 45bfe65d3ffd24c93cbbcc186fa4303e')).toBeTruthy();
    expect(screen.getByText('A new public key was added successfully.')).toBeTruthy();
    // The unparsable stored key is listed without a hash.
    expect(screen.getAllByText(/^Key hash:/)).toHaveLength(1);
  });
});
