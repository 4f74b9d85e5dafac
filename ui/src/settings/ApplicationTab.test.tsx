import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TestProviders } from '../testing/render';
import { ResultsFolder } from './ApplicationTab';
import { FOLDER_UNWRITABLE_TEXT, PATH_TOO_LONG_TEXT } from './application';

const SUB = 'auth0|u1';
const STORE = 'auth0_u1-settings.json';

describe('results folder choice', () => {
  let plugins: PluginDoubles;
  beforeEach(() => {
    plugins = installPluginDoubles();
  });
  afterEach(() => plugins.restore());

  const choose = async (path: string) => {
    plugins.dialogs.open.push(path);
    render(
      <TestProviders>
        <ResultsFolder sub={SUB} />
      </TestProviders>,
    );
    const field = await screen.findByLabelText('Folder');
    await waitFor(() => expect((field as HTMLInputElement).value).not.toBe(''));
    await userEvent.click(field);
  };

  it('stores a writable folder and leaves no test file behind', async () => {
    await choose('/data/results/new');
    expect(await screen.findByText('Save location updated')).toBeTruthy();
    expect(plugins.stores.get(STORE)?.['global-primary-results-location']).toBe('/data/results/new');
    expect(plugins.dirs.has('/data/results/new')).toBe(true);
    expect(plugins.files.has('/data/results/new/corvanta_test.txt')).toBe(false);
  });

  it.each([
    ['a path of 122 characters', `/${'a'.repeat(121)}`, PATH_TOO_LONG_TEXT],
    ['a folder that takes no files', '/read-only', FOLDER_UNWRITABLE_TEXT],
  ])('refuses %s and keeps the stored folder', async (_name, path, text) => {
    plugins.stores.set(STORE, { 'global-primary-results-location': '/kept' });
    plugins.bridge.handle('plugin:fs|write_text_file', () => {
      throw 'Permission denied (os error 13)';
    });
    await choose(path);
    expect(await screen.findByText(text)).toBeTruthy();
    expect(plugins.stores.get(STORE)?.['global-primary-results-location']).toBe('/kept');
  });
});
