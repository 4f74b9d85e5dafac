import { afterEach, describe, expect, it } from 'vitest';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../../testing/app';
import type { HubProject } from '../projects';
import { peopleHub } from '../collaborators/testHub';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

const PROJECT: HubProject = { id: 'p1', name: 'Team', role: 'owner', status: 'PUBLISHED', metadata: { description: 'x', projectOwner: 'ada' } };

describe('Settings tab', { timeout: 30_000 }, () => {
  it('archives and restores, the header following', async () => {
    app = await renderApp({ path: '/projects/p1?selectedTab=settings', entries: signedInEntries() });
    const hub = peopleHub(PROJECT, []);
    app.platform.answer = hub.answer;
    const button = await screen.findByTestId('archive-unarchive-project-btn', {}, { timeout: 20_000 });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    expect(screen.getByText('Archiving this project will unlink all datasets linked to it and delete all scheduled tasks. You can restore this project later.')).toBeTruthy();
    await userEvent.click(button);
    const dialog = await screen.findByRole('dialog', { name: 'Confirm archive' });
    expect(dialog.textContent).toContain('Are you sure you want to archive this project?');
    await userEvent.click(within(dialog).getByTestId('confirm-archive-unarchive-project'));
    await screen.findByText('The project has been archived successfully.');
    await within(screen.getByTestId('project-chips')).findByText('Archived');
    await waitFor(() => expect(screen.getByTestId('archive-unarchive-project-btn').textContent).toBe('Restore project'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    await userEvent.click(screen.getByTestId('archive-unarchive-project-btn'));
    const restore = await screen.findByRole('dialog', { name: 'Confirm restore' });
    expect(restore.textContent).toContain('Restoring this project will allow you to connect a dataset and run a task on this project.');
    await userEvent.click(within(restore).getByRole('button', { name: 'Yes, restore' }));
    await screen.findByText('The project has been restored successfully.');
    await waitFor(() => expect(within(screen.getByTestId('project-chips')).queryByText('Archived')).toBeNull());
    expect(hub.sent('/api/projects/p1', 'PATCH').map((r) => r.body)).toEqual([{ status: 'ARCHIVED' }, { status: 'PUBLISHED' }]);
  });

  it("another project's run disables archiving", async () => {
    app = await renderApp({ path: '/projects/p1?selectedTab=settings', entries: signedInEntries() });
    app.platform.answer = peopleHub(PROJECT, []).answer;
    const button = await screen.findByTestId('archive-unarchive-project-btn', {}, { timeout: 20_000 });
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(false));
    await waitFor(() => expect(app!.channel.hasListeners('modeller')).toBe(true));
    act(() => app!.channel.deliver('modeller', { in_progress: true, project_id: 'another-project' }));
    await waitFor(() => expect((screen.getByTestId('archive-unarchive-project-btn') as HTMLButtonElement).disabled).toBe(true));
    await userEvent.hover(screen.getByTestId('archive-unarchive-project-btn').parentElement!);
    await screen.findByText('Cannot archive a project while a task is running');
    act(() => app!.channel.deliver('modeller', { in_progress: false, task_complete: true }));
    await waitFor(() => expect((screen.getByTestId('archive-unarchive-project-btn') as HTMLButtonElement).disabled).toBe(false));
  });
});
