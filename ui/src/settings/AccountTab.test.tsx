import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TestProviders } from '../testing/render';
import { AccountTab } from './AccountTab';
import { COUNTRIES } from './countries';

describe('countries', () => {
  it('lists names with their codes; Andorra keeps its stored spelling', () => {
    expect(COUNTRIES.find((c) => c.code === 'AD')).toEqual({ code: 'AD', name: 'Andorra', value: 'AndorrA' });
    expect(COUNTRIES.find((c) => c.code === 'FR')?.value).toBe('France');
    expect(COUNTRIES.length).toBeGreaterThan(240);
  });
});

describe('account tab', () => {
  let plugins: PluginDoubles;
  beforeEach(() => {
    plugins = installPluginDoubles();
    plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
    plugins.http.answer((request) => {
      if (request.url.endsWith('/api/account'))
        return { status: 200, headers: [['content-type', 'application/json']], body: JSON.stringify({ accountData: { firstName: 'Ada', lastName: 'Lovelace', city: null } }) };
      return { status: 500, body: '{}' };
    });
  });
  afterEach(() => plugins.restore());

  const patches = () =>
    plugins.http.requests.filter((r) => r.method === 'PATCH').map((r) => JSON.parse(new TextDecoder().decode(r.body!)) as unknown);

  it('checks the names only on submit and sends the edited details', async () => {
    render(<TestProviders><AccountTab username="ada" email="ada@test" auth0UserId="auth0|1" /></TestProviders>);
    expect(await screen.findByText('Lovelace')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Edit details' }));
    await userEvent.clear(screen.getByLabelText(/^First name/));
    expect(screen.queryByText('First name is required')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Save details' }));
    expect(await screen.findByText('First name is required')).toBeTruthy();
    expect(patches()).toEqual([]);
    await userEvent.type(screen.getByLabelText(/^First name/), 'Augusta');
    await userEvent.type(screen.getByLabelText('City (optional)'), 'London');
    await userEvent.click(screen.getByRole('button', { name: 'Save details' }));
    await waitFor(() => expect(patches()).toHaveLength(1));
    expect(patches()[0]).toEqual({
      accountData: { firstName: 'Augusta', lastName: 'Lovelace', jobTitle: '', company: '', city: 'London', country: '', about: '' },
    });
  });

  it.each([
    ['google-oauth2|7', false],
    ['auth0|7', true],
  ])('%s may edit and reset: %j', async (id, allowed) => {
    render(<TestProviders><AccountTab username="ada" email="ada@test" auth0UserId={id} /></TestProviders>);
    await screen.findByText('Lovelace');
    expect(screen.queryByRole('button', { name: 'Edit details' }) !== null).toBe(allowed);
    expect(screen.queryByRole('button', { name: 'Reset password' }) !== null).toBe(allowed);
  });
});
