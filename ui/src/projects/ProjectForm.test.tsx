import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import { TestProviders } from '../testing/render';
import type { FakeHttpRequest } from '../plugins/testing/plugin-doubles';
import { TEST_SETTINGS } from '../testing/fixtures';
import { ProjectForm } from './ProjectForm';
import type { HubProject } from './projects';

const PROJECT: HubProject = {
  id: 'p1',
  name: 'Retina',
  role: 'owner',
  status: 'PUBLISHED',
  metadata: { description: 'Eyes', projectOwner: 'corvanta', beginDate: '2026-01-05T00:00:00.000Z', endDate: null, rolesCanRunTasks: ['owner'], rolesCanRunTasksOnOwnPods: ['owner'] },
};

function renderForm(props: Partial<Parameters<typeof ProjectForm>[0]> = {}) {
  const onSubmit = vi.fn();
  render(
    <TestProviders>
      <ProjectForm editMode isLoading={false} initialData={PROJECT} projectOwner="corvanta" superUserAccess={false} handleDiscardAction={() => undefined} onSubmit={onSubmit} {...props} />
    </TestProviders>,
  );
  return onSubmit;
}

describe('project form: dates and image', () => {
  it('shows the stored dates as "d MMM yyyy" and sends them back; a cleared picker is no date', async () => {
    const begin = new Date(2026, 0, 5, 12).toISOString();
    const onSubmit = renderForm({ initialData: { ...PROJECT, metadata: { ...PROJECT.metadata, beginDate: begin, endDate: new Date(2026, 2, 1, 12).toISOString() } } });
    expect(screen.getByRole('group', { name: 'From' }).textContent).toContain('5 Jan 2026');
    expect(screen.getByRole('group', { name: 'To' }).textContent).toContain('1 Mar 2026');
    const to = screen.getByRole('group', { name: 'To' }).closest('.MuiFormControl-root') as HTMLElement;
    await userEvent.click(within(to).getByRole('button', { name: /clear/i }));
    await userEvent.click(screen.getByRole('button', { name: 'Save details' }));
    await waitFor(() => expect(onSubmit).toHaveBeenCalledTimes(1));
    expect(onSubmit.mock.calls[0]![0].metadata).toMatchObject({ beginDate: begin, endDate: null });
  });

  it('offers the image select to an owner who may set it and sends the chosen address', async () => {
    const onSubmit = renderForm();
    await userEvent.click(screen.getByRole('combobox', { name: 'Project Image' }));
    const list = await screen.findByRole('listbox');
    expect(within(list).getAllByRole('option').slice(0, 3).map((option) => option.textContent)).toEqual(['No image', 'Default', 'Demo: Analytics']);
    await userEvent.click(within(list).getByRole('option', { name: 'Demo: PSI' }));
    await userEvent.click(screen.getByRole('button', { name: 'Save details' }));
    await waitFor(() => expect(onSubmit).toHaveBeenCalledTimes(1));
    expect(onSubmit.mock.calls[0]![0].imageUrl).toBe(`${TEST_SETTINGS.hubUrl}/public/projectImages/demo-psi.png`);
  });

  it('hides the image select from other owners and sends no image', async () => {
    const onSubmit = renderForm({ projectOwner: 'ada', initialData: { ...PROJECT, imageUrl: 'https://elsewhere.test/x.png', metadata: { ...PROJECT.metadata, projectOwner: 'ada' } } });
    expect(screen.queryByRole('combobox', { name: 'Project Image' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Save details' }));
    await waitFor(() => expect(onSubmit).toHaveBeenCalledTimes(1));
    expect(onSubmit.mock.calls[0]![0]).not.toHaveProperty('imageUrl');
  });
});

// The editor over the project's template, in the project page's edit mode.
const CRITERIA_DEFINITION = {
  template: { min_age: { label: 'Minimum age' } },
  worker: { interactive: { steps: [{ task: 'criteria_matching', name: 'match' }] } },
  config: { match: { age: '>= {{ min_age }}', smoking: '{{ smoker }}' } },
};

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

async function openEdit(project: HubProject) {
  app = await renderApp({ path: `/projects/${project.id}`, entries: signedInEntries(), flags: { enableCsvUploadTrialsCriteria: true } });
  const patches: unknown[] = [];
  app.platform.answer = (request: FakeHttpRequest) => {
    const url = new URL(request.url);
    const json = (body: unknown) => ({ status: 200, body: JSON.stringify(body) });
    if (url.pathname === '/api/task-templates/tpl-1') return json({ id: 'tpl-1', template: CRITERIA_DEFINITION });
    if (!url.pathname.startsWith(`/api/projects/${project.id}`)) return undefined;
    const rest = url.pathname.slice(`/api/projects/${project.id}`.length);
    if (rest === '' && request.method === 'PATCH') {
      patches.push(JSON.parse(new TextDecoder().decode(request.body as Uint8Array)));
      return json(project);
    }
    if (rest === '') return json(project);
    if (rest === '/task-definitions') return json({ results: [{ id: 'd1', name: 'Match', taskTemplateSummary: { id: 'tpl-1' }, definition: CRITERIA_DEFINITION }] });
    if (rest.startsWith('/users')) return json({ users: [], totalUsers: 0 });
    if (rest.startsWith('/pod')) return json({ results: [], total: 0 });
    if (rest.startsWith('/tasks/v2')) return json({ results: [], total: 0 });
    return json([]);
  };
  // The page is a lazy route: its first load can be slow on a busy machine.
  await userEvent.click(await screen.findByTestId('project-details-ellipsis', {}, { timeout: 20_000 }));
  await userEvent.click(await screen.findByRole('menuitem', { name: 'Edit project' }));
  return patches;
}

const csv = (name: string, text: string) => new File([text], name, { type: 'text/csv' });
const rowTexts = () => screen.queryAllByTestId('trial-criteria-row').map((row) => within(row).getAllByRole('cell').slice(0, 2).map((cell) => cell.textContent));

describe('trial criteria editor', { timeout: 30_000 }, () => {
  const stored = { ...PROJECT, metadata: { ...PROJECT.metadata, projectOwner: 'ada' }, eligibilityCriteria: [{ type: 'inclusion', description: 'Adults', eligibilityCriteriaTaskArgumentRefs: ['legacy'] }] };

  it('a refused file keeps the rows; a good one replaces them, maps parameters and saves', async () => {
    const patches = await openEdit(stored);
    const editor = await screen.findByTestId('trial-criteria-editor');
    expect(editor.textContent).toContain("Uploading a CSV replaces the project's current criteria.");
    expect(rowTexts()).toEqual([['inclusion', 'Adults']]);
    const file = within(editor).getByTestId('trial-criteria-file');

    await userEvent.upload(file, csv('bad.csv', 'type,description\nmaybe,Kids\n'));
    await within(editor).findByText('"type" column found value "maybe" that isn\'t one of: inclusion/exclusion.');
    expect(rowTexts()).toEqual([['inclusion', 'Adults']]);

    await userEvent.upload(file, csv('criteria.csv', 'type,description\nInclusion ,Over 18\nexclusion,Smokers\n'));
    await within(editor).findByText('criteria.csv');
    expect(within(editor).queryByRole('alert')).toBeNull();
    expect(within(editor).getByRole('button', { name: 'Replace CSV' })).toBeTruthy();
    expect(rowTexts()).toEqual([['inclusion', 'Over 18'], ['exclusion', 'Smokers']]);

    await userEvent.click(within(editor).getByRole('combobox', { name: 'Parameter 1 of criterion 1' }));
    const options = await screen.findByRole('listbox');
    expect(within(options).getAllByRole('option').map((option) => option.textContent)).toEqual(['Minimum age', 'smoking']);
    await userEvent.click(within(options).getByRole('option', { name: 'Minimum age' }));
    await userEvent.click(within(editor).getByRole('button', { name: 'Add a parameter to criterion 1' }));
    expect(within(editor).getByRole('button', { name: 'Remove parameter 2 of criterion 1' })).toBeTruthy();

    await userEvent.click(screen.getByRole('button', { name: 'Save details' }));
    await waitFor(() => expect(patches).toHaveLength(1));
    expect((patches[0] as { eligibilityCriteria: unknown }).eligibilityCriteria).toEqual([
      { type: 'inclusion', description: 'Over 18', eligibilityCriteriaTaskArgumentRefs: ['min_age'] },
      { type: 'exclusion', description: 'Smokers', eligibilityCriteriaTaskArgumentRefs: [] },
    ]);
  });

  it('Clear brings the stored criteria back; Remove all criteria empties them', async () => {
    const patches = await openEdit(stored);
    const editor = await screen.findByTestId('trial-criteria-editor');
    await userEvent.upload(within(editor).getByTestId('trial-criteria-file'), csv('c.csv', 'type,description\nexclusion,Smokers\n'));
    await within(editor).findByText('c.csv');
    await userEvent.click(within(editor).getByRole('button', { name: 'Clear' }));
    expect(rowTexts()).toEqual([['inclusion', 'Adults']]);
    expect(within(editor).getByRole('button', { name: 'Upload CSV' })).toBeTruthy();
    await userEvent.click(within(editor).getByRole('button', { name: 'Remove all criteria' }));
    expect(rowTexts()).toEqual([]);
    await userEvent.click(screen.getByRole('button', { name: 'Save details' }));
    await waitFor(() => expect(patches).toHaveLength(1));
    expect((patches[0] as { eligibilityCriteria: unknown }).eligibilityCriteria).toEqual([]);
  });

  it('is not offered for a project without the criteria field', async () => {
    await openEdit({ ...stored, eligibilityCriteria: undefined, id: 'p2' } as HubProject);
    await screen.findByRole('button', { name: 'Save details' });
    expect(screen.queryByTestId('trial-criteria-editor')).toBeNull();
  });
});

describe('create mode: the chosen template', { timeout: 60_000 }, () => {
  const TEMPLATES = {
    'tpl-a': { id: 'tpl-a', title: 'Match criteria', ownerUsername: 'corvanta', slug: 'match', tags: ['clinical-trials'], models: [{ name: 'scorer', version: 2, ownerName: 'corvanta' }], template: CRITERIA_DEFINITION },
    'tpl-b': { id: 'tpl-b', title: 'Count records', ownerUsername: 'corvanta', slug: 'count', template: { task: {} } },
  };

  async function choose(title: string) {
    await userEvent.click(screen.queryByRole('button', { name: 'Edit task' }) ?? screen.getByRole('button', { name: '+ Add an analysis or training task' }));
    const dialog = await screen.findByRole('dialog');
    await userEvent.click(within(dialog).getByRole('combobox', { name: 'Search task template' }));
    await userEvent.click(await screen.findByRole('option', { name: new RegExp(title) }));
    await userEvent.click(within(dialog).getByRole('button', { name: 'Select task' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  }

  it('shows the card with its hub link, the usage limit for a template with models, and criteria started afresh per template', async () => {
    app = await renderApp({ path: '/projects/create-project', entries: signedInEntries(), flags: { enableCsvUploadTrialsCriteria: true } });
    const posts: unknown[] = [];
    app.platform.answer = (request: FakeHttpRequest) => {
      const url = new URL(request.url);
      const json = (body: unknown) => ({ status: 200, body: JSON.stringify(body) });
      if (url.pathname === '/api/task-templates') return json({ results: Object.values(TEMPLATES) });
      const id = url.pathname.replace('/api/task-templates/', '') as keyof typeof TEMPLATES;
      if (TEMPLATES[id]) return json(TEMPLATES[id]);
      if (url.pathname === '/api/projects' && request.method === 'POST') {
        posts.push(JSON.parse(new TextDecoder().decode(request.body as Uint8Array)));
        return json({ projectId: 'new-1' });
      }
      return undefined;
    };
    await screen.findByRole('heading', { name: 'Create project' }, { timeout: 20_000 });
    await userEvent.click(screen.getByRole('textbox', { name: 'Project name' }));
    await userEvent.paste('Trial');
    await userEvent.click(screen.getByRole('textbox', { name: 'Description' }));
    await userEvent.paste('About');
    await choose('Match criteria');

    const card = screen.getByTestId('chosen-task');
    await userEvent.click(within(card).getByRole('link', { name: 'View task details' }));
    await waitFor(() => expect(app!.plugins.opened).toContain(`${TEST_SETTINGS.hubUrl}/corvanta/tasks/match`));
    expect(within(card).getByRole('link', { name: 'corvanta/scorer:2' }).getAttribute('href')).toBe(`${TEST_SETTINGS.hubUrl}/corvanta/models/scorer/2`);
    expect(within(card).getByText('Clinical trials')).toBeTruthy();

    const editor = await screen.findByTestId('trial-criteria-editor');
    await userEvent.upload(within(editor).getByTestId('trial-criteria-file'), csv('c.csv', 'type,description\nexclusion,Smokers\n'));
    await within(editor).findByText('c.csv');
    const limit = screen.getByRole('textbox', { name: 'Default model usage limit' });
    await userEvent.type(limit, '2.5');
    await userEvent.click(screen.getByRole('button', { name: 'Create project' }));
    await screen.findByText('Please enter a whole number');
    expect(posts).toEqual([]);

    // Another template: no models, no limit field, criteria from nothing.
    await choose('Count records');
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Default model usage limit' })).toBeNull());
    expect(screen.queryAllByTestId('trial-criteria-row')).toEqual([]);
    await userEvent.click(screen.getByRole('button', { name: 'Create project' }));
    await waitFor(() => expect(posts).toHaveLength(1));
    expect(posts[0]).toMatchObject({ taskTemplateId: 'tpl-b', eligibilityCriteria: [] });
  });
});
