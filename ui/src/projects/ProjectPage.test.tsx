import { afterEach, describe, expect, it } from 'vitest';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import type { FakeHttpRequest } from '../plugins/testing/plugin-doubles';
import type { HubProject } from './projects';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

const OWNERS_AND_DATA_OWNERS = { rolesCanRunTasks: ['owner'], rolesCanRunTasksOnOwnPods: ['owner', 'joined', 'dataScientist'] };

const PROJECTS: Record<string, HubProject> = {
  owned: { id: 'owned', name: 'Retina', role: 'owner', status: 'PUBLISHED', metadata: { description: 'Eyes **bold**', projectOwner: 'ada', ...OWNERS_AND_DATA_OWNERS } },
  invited: { id: 'invited', name: 'Cardio', role: 'invited', status: 'PUBLISHED', metadata: { description: 'Hearts', projectOwner: 'bob', projectTerms: 'Be kind', ...OWNERS_AND_DATA_OWNERS } },
  joined: { id: 'joined', name: 'Lungs', role: 'joined', status: 'PUBLISHED', metadata: { description: 'Air', projectOwner: 'bob' } },
  'demo-1': { id: 'demo-1', name: 'Demo one', isDemo: true, status: 'PUBLISHED', metadata: { description: 'Try', projectOwner: 'corvanta' } },
};

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

/** A hub of the projects above; joining makes the user a member, the edit renames. */
function serveHub(statusOf: Record<string, number> = {}) {
  const projects = structuredClone(PROJECTS);
  const sent: Sent[] = [];
  app!.platform.answer = (request: FakeHttpRequest) => {
    const url = new URL(request.url);
    const match = /^\/api\/projects\/([^/]+)(\/.*)?$/.exec(url.pathname);
    if (!match) return undefined;
    const id = decodeURIComponent(match[1]!);
    const rest = match[2] ?? '';
    const json = (body: unknown, status = 200) => ({ status, body: JSON.stringify(body) });
    const body = request.body ? JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) : undefined;
    if (request.method !== 'GET') sent.push({ method: request.method, path: `${url.pathname}`, body });
    if (statusOf[id]) return { status: statusOf[id]!, body: '' };
    const project = projects[id];
    if (!project) return { status: 404, body: '' };
    if (rest === '' && request.method === 'GET') return json(project);
    if (rest === '' && request.method === 'PATCH') {
      Object.assign(project, body);
      return json(project);
    }
    if (rest === '/join') {
      project.role = 'joined';
      return json({ grantee: 'ada' });
    }
    if (rest === '/leave') return json({ grantee: 'ada' });
    if (rest.startsWith('/users')) return json({ users: [], totalUsers: 0 });
    if (rest.startsWith('/pod')) return json({ results: [], total: 0 });
    if (rest === '/task-definitions') return json({ results: [] });
    if (rest.startsWith('/tasks/v2')) return json({ results: [], total: 0 });
    return undefined;
  };
  return sent;
}

async function open(path: string, statusOf?: Record<string, number>) {
  app = await renderApp({ path, entries: signedInEntries() });
  const sent = serveHub(statusOf);
  await screen.findByRole('navigation', { name: 'Main' });
  return sent;
}

const tabNames = () => within(screen.getByRole('tablist', { name: 'Project sections' })).getAllByRole('tab').map((tab) => tab.textContent);

describe('project page', () => {
  it('an invited user sees Details only, the join panel and no menu; joining needs the agreement, then the member tabs appear', async () => {
    await open('/projects/invited');
    await screen.findByTestId('join-panel');
    expect(screen.getByTestId('join-panel').textContent).toContain('bob has invited you to collaborate on this project');
    expect(tabNames()).toEqual(['Details']);
    expect(screen.queryByTestId('project-details-ellipsis')).toBeNull();

    await userEvent.click(screen.getByRole('button', { name: 'Join project' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Be kind')).toBeTruthy();
    expect(within(dialog).getByText('You and project owners can run tasks using datasets you link to this project')).toBeTruthy();
    const accept = within(dialog).getByRole('button', { name: 'Accept and join project' });
    expect((accept as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(within(dialog).getByRole('checkbox', { name: 'By joining this project, I agree to let the project owner run tasks using datasets I link to this project.' }));
    expect((accept as HTMLButtonElement).disabled).toBe(false);
    await userEvent.click(accept);
    await screen.findByText('You have now joined the project.');
    await waitFor(() => expect(tabNames()).toEqual(['Details', 'Task runs', 'Datasets', 'History']));
    expect(screen.queryByTestId('join-panel')).toBeNull();
  });

  it('a demo project without a role offers joining without declining', async () => {
    await open('/projects/demo-1');
    const panel = await screen.findByTestId('join-panel');
    expect(panel.textContent).toContain("Join this demo project to link a dataset to it and run the project's task");
    expect(within(panel).queryByRole('button', { name: 'Decline invitation' })).toBeNull();
  });

  it('a tab the user may not see is replaced by details once the project is read', async () => {
    await open('/projects/joined?selectedTab=usage');
    await waitFor(() => expect(tabNames()).toEqual(['Details', 'Task runs', 'Datasets', 'History']));
    expect(screen.getByRole('tab', { name: 'Details' }).getAttribute('aria-selected')).toBe('true');
    await screen.findByTestId('task-runs-block');
    const runs = app!.plugins.http.requests.map((r) => new URL(r.url)).find((u) => u.pathname.endsWith('/tasks/v2'));
    expect(runs?.search).toBe('?initiatedBy=me&limit=1&offset=0');
  });

  it.each([
    ['404', { missing: 404 }, 'missing', 'project-not-found'],
    ['400', { bad: 400 }, 'bad', 'project-not-found'],
    ['401', { closed: 401 }, 'closed', 'invitation-required'],
  ])('a project answered %s', async (_name, statusOf, id, testId) => {
    await open(`/projects/${id}`, statusOf);
    await screen.findByTestId(testId);
    if (testId === 'invitation-required') expect(screen.getByText('Project invitation required')).toBeTruthy();
  });

  it('the owner renames with the header following live and saves', async () => {
    const sent = await open('/projects/owned');
    await screen.findByText('bold');
    await userEvent.click(screen.getByTestId('project-details-ellipsis'));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Edit project' }));
    expect(tabNames()).toEqual(['Details']);
    expect((screen.getByTestId('project-details-ellipsis') as HTMLButtonElement).disabled).toBe(true);
    const name = screen.getByRole('textbox', { name: 'Project name' });
    await userEvent.clear(name);
    await userEvent.paste('Ret');
    expect(screen.getByTestId('project-heading').textContent).toBe('Ret');
    await userEvent.click(screen.getByRole('button', { name: 'Save details' }));
    await screen.findByText('Project details saved successfully.');
    const patch = sent.find((s) => s.method === 'PATCH');
    expect(patch?.body).toMatchObject({ id: 'owned', name: 'Ret', metadata: { projectOwner: 'ada', description: 'Eyes **bold**' } });
    expect(patch?.body).not.toHaveProperty('imageUrl');
    await waitFor(() => expect(tabNames()).toContain('Settings'));
    expect(screen.getByTestId('project-heading').textContent).toBe('Ret');
  });

  it('the task-runs block shows the run under way here and reads the runs again when it ends', async () => {
    await open('/projects/joined');
    const block = await screen.findByTestId('task-runs-block');
    await screen.findByText('Begin analysis or training');
    const runReads = () => app!.plugins.http.requests.filter((r) => new URL(r.url).pathname === '/api/projects/joined/tasks/v2').length;
    await waitFor(() => expect(app!.channel.hasListeners('modeller')).toBe(true));
    act(() => app!.channel.deliver('modeller', { in_progress: true, project_id: 'joined' }));
    await within(block).findByTestId('task-run-card');
    const before = runReads();
    act(() => app!.channel.deliver('modeller', { in_progress: false, task_complete: true }));
    await waitFor(() => expect(runReads()).toBe(before + 1));
    await within(block).findByText('Begin analysis or training');
  });

  it('a joined user leaves and lands on the start page', async () => {
    const sent = await open('/projects/joined');
    await userEvent.click(await screen.findByTestId('project-details-ellipsis'));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Leave project' }));
    await screen.findByText('Are you sure you want to leave this project? This action can not be undone.');
    await userEvent.click(screen.getByRole('button', { name: 'Yes, leave project' }));
    await screen.findByText('You have successfully left the project.');
    expect(sent.find((s) => s.path === '/api/projects/joined/leave')?.body).toEqual({ projectId: 'joined' });
    await waitFor(() => expect(screen.queryByTestId('project-heading')).toBeNull());
  });
});
