import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { TestProviders } from '../testing/render';
import { TaskAbortMessage, TaskMessage } from './TaskMessage';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
});
afterEach(() => plugins.restore());

describe('TaskMessage', () => {
  it('links the settings page and the log folder, in any case, and keeps the rest of the text', async () => {
    render(
      <TestProviders>
        <TaskMessage message="Check your APPLICATION SETTINGS, then the application logs." />
      </TestProviders>,
    );
    expect(screen.getByRole('link', { name: 'APPLICATION SETTINGS' }).getAttribute('href')).toBe('/settings');
    const logs = screen.getByRole('button', { name: 'application logs' });
    expect(logs.parentElement!.textContent).toBe('Check your APPLICATION SETTINGS, then the application logs.');
    await userEvent.click(logs);
    await waitFor(() => expect(plugins.opened).toEqual(['/home/test/.local/state/com.corvanta.desktop/logs']));
  });

  it('writes a failure to open the log folder to the console', async () => {
    plugins.bridge.handle('plugin:opener|open_path', () => {
      throw 'no opener';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <TestProviders>
        <TaskAbortMessage reason="WORKER_ERROR" error="raw" support="help@site.test" />
      </TestProviders>,
    );
    expect(screen.getByText(/contact help@site.test if this issue persists/)).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'application logs' }));
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to open logs directory:', 'no opener'));
    error.mockRestore();
  });
});
