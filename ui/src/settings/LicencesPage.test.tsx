import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TestProviders } from '../testing/render';
import { LicencesPage } from './LicencesPage';

describe('licences page', () => {
  let plugins: PluginDoubles;
  beforeEach(() => {
    plugins = installPluginDoubles();
  });
  afterEach(() => plugins.restore());

  it('opens a resource licence file with the default application', async () => {
    render(<TestProviders><LicencesPage /></TestProviders>);
    expect(document.title).toBe('Third-party licences - Corvanta');
    await userEvent.click(screen.getByRole('button', { name: 'Open App interface' }));
    await waitFor(() => expect(plugins.opened).toEqual(['/opt/corvanta/resources/resources/licences/interface.txt']));
  });

  it('warns when the orchestrator brought no licence file', async () => {
    plugins.bridge.handle('get_orchestrator_licence_file', () => {
      throw 'The orchestrator is not installed';
    });
    render(<TestProviders><LicencesPage /></TestProviders>);
    await userEvent.click(screen.getByRole('button', { name: 'Open Corvanta SDK and orchestrator' }));
    expect(await screen.findByText("Couldn't open the licence file")).toBeTruthy();
    expect(screen.getByText('It comes with the orchestrator, which may not be installed yet or may be from before the file was added.')).toBeTruthy();
    expect(plugins.opened).toEqual([]);
  });
});
