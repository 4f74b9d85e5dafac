import { afterEach, describe, expect, it } from 'vitest';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../../testing/app';
import { COLLABORATION_MODES, type CollaborationModeValue, type HubProject, type ProjectUser } from '../projects';
import { peopleHub, type PeopleHub } from '../collaborators/testHub';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

const USERS: ProjectUser[] = [
  { grantee: 'ada', role: 'owner' },
  { grantee: 'carol', role: 'invited', updated_at: '2026-12-01T10:00:00Z' },
  { grantee: 'dave', role: 'joined', updated_at: '2026-11-20T10:00:00Z' },
  { grantee: 'erin', role: 'dataScientist' },
];

const projectIn = (mode: CollaborationModeValue, extra: Partial<HubProject> = {}): HubProject => {
  const { rolesCanRunTasks, rolesCanRunTasksOnOwnPods } = COLLABORATION_MODES[mode];
  return { id: 'p1', name: 'Team', role: 'owner', status: 'PUBLISHED', ...extra, metadata: { description: 'x', projectOwner: 'bob', rolesCanRunTasks, rolesCanRunTasksOnOwnPods } };
};

async function openTab(project: HubProject, users = USERS): Promise<PeopleHub> {
  app = await renderApp({ path: '/projects/p1?selectedTab=collaborators', entries: signedInEntries(), flags: { enableDataScientistRole: true } });
  const hub = peopleHub(project, users);
  app.platform.answer = hub.answer;
  // The first case of the file also loads the page's and the tab's code: slow when the machine is busy.
  await screen.findByTestId('collaborators-table', {}, { timeout: 40_000 });
  await screen.findByText('dave');
  return hub;
}

const table = () => screen.getByTestId('collaborators-table');
const rowOf = (name: string) => within(table()).getByText(name).closest('tr') as HTMLElement;
const runSelect = (name: string) => within(rowOf(name)).getByRole('combobox', { name: `Run tasks for ${name}` });
const headers = () => within(table()).getAllByRole('columnheader').map((cell) => cell.textContent);

describe('Collaborators tab', { timeout: 60_000 }, () => {
  it('the owner sees every column; rows show role, status and date', async () => {
    await openTab(projectIn('dataScientist'));
    expect(headers()).toEqual(['User', 'Role', 'Status', 'Run tasks', '']);
    expect(screen.getByRole('heading', { name: '4 collaborators' })).toBeTruthy();
    expect(within(rowOf('ada')).queryByRole('button', { name: /Remove/ })).toBeNull();
    expect(within(rowOf('carol')).getAllByRole('cell').map((cell) => cell.textContent).slice(0, 3)).toEqual(['carol', 'Collaborator', 'Invitedon 1 Dec 2026']);
    expect(within(rowOf('ada')).getAllByRole('cell')[2]!.textContent).toBe('Owner');
    expect(runSelect('carol').getAttribute('aria-disabled')).toBe('true');
    expect(runSelect('dave').getAttribute('aria-disabled')).toBeNull();
  });

  it('changes a run permission with a spinner on that row, then reads the users again', async () => {
    const hub = await openTab(projectIn('dataScientist'));
    const reads = () => hub.sent('/api/projects/p1/users').length;
    const before = reads();
    let release = () => undefined as void;
    hub.holdRoleChanges = new Promise<void>((resolve) => (release = resolve));
    await userEvent.click(runSelect('dave'));
    await userEvent.click(await screen.findByRole('option', { name: 'Any dataset' }));
    await within(rowOf('dave')).findByLabelText('Saving');
    expect(within(rowOf('erin')).queryByLabelText('Saving')).toBeNull();
    expect(runSelect('erin').getAttribute('aria-disabled')).toBe('true');
    release();
    hub.holdRoleChanges = undefined;
    await screen.findByText('Permissions updated successfully.');
    await waitFor(() => expect(within(table()).queryByLabelText('Saving')).toBeNull());
    expect(hub.sent('/api/projects/p1/change-role', 'POST').map((r) => r.body)).toEqual([{ username: 'dave', role: 'dataScientist' }]);
    await waitFor(() => expect(reads()).toBe(before + 1));
    await waitFor(() => expect(runSelect('dave').textContent).toBe('Any dataset'));

    hub.acceptRoleChanges = false;
    await userEvent.click(runSelect('erin'));
    await userEvent.click(await screen.findByRole('option', { name: 'Own datasets only' }));
    await screen.findByText('There was an error updating permissions. Try updating again.');
    expect(reads()).toBe(before + 1);
  });

  it('invites three at once: one refusal stays as an alert with the dialog open, the others are named in the toast', async () => {
    const hub = await openTab(projectIn('dataScientist'));
    await userEvent.click(screen.getByRole('button', { name: 'Invite collaborators' }));
    const dialog = await screen.findByRole('dialog', { name: 'Invite Users' });
    const field = within(dialog).getByRole('combobox', { name: 'Username or email' });
    expect(document.activeElement).toBe(field);
    const invite = within(dialog).getByRole('button', { name: 'Invite' }) as HTMLButtonElement;
    expect(invite.disabled).toBe(true);
    await userEvent.type(field, 'bob{Enter}nobody{Enter}eve@x.test{Enter}');
    await userEvent.click(invite);
    const toast = await screen.findByText((_, node) => node?.textContent === 'An invitation has been sent to bob and eve@x.test.' && node.tagName === 'SPAN');
    expect(within(toast).getByText('bob').tagName).toBe('STRONG');
    expect(hub.sent('/api/projects/p1/invite', 'POST').map((r) => r.body)).toEqual([{ grantee: 'bob' }, { grantee: 'nobody' }, { grantee: 'eve@x.test' }]);
    expect(within(dialog).getAllByRole('alert').map((alert) => alert.textContent)).toEqual(['User nobody does not exist']);
    expect(screen.getByRole('dialog', { name: 'Invite Users' })).toBeTruthy();
    await within(table()).findByText('eve@x.test');
  });

  it('removes a collaborator after confirming', async () => {
    const hub = await openTab(projectIn('dataScientist'));
    await userEvent.click(within(rowOf('dave')).getByRole('button', { name: 'Remove dave' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('Are you sure you want to remove dave from this project?');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(within(table()).queryByText('dave')).toBeNull());
    expect(hub.sent('/api/projects/p1/uninvite', 'POST').map((r) => r.body)).toEqual([{ grantee: 'dave' }]);
  });

  it('in the owners-only mode every collaborator row shows "Cannot run tasks", disabled', async () => {
    await openTab(projectIn('projectOwnersOnly'));
    for (const name of ['carol', 'dave', 'erin']) {
      expect(runSelect(name).textContent).toBe('Cannot run tasks');
      expect(runSelect(name).getAttribute('aria-disabled')).toBe('true');
    }
  });

  it('an archived project keeps the invite button disabled', async () => {
    await openTab(projectIn('dataScientist', { status: 'ARCHIVED' }));
    expect((screen.getByRole('button', { name: 'Invite collaborators' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a collaborator who sees the tab gets no invite button and no owner columns', async () => {
    await openTab(projectIn('dataScientist', { role: 'dataScientist' }));
    expect(screen.queryByRole('button', { name: 'Invite collaborators' })).toBeNull();
    expect(headers()).toEqual(['User', 'Role', 'Status']);
  });
});
