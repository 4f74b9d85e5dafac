import { afterEach, describe, expect, it } from 'vitest';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../../testing/app';
import type { FakeHttpRequest } from '../../plugins/testing/plugin-doubles';
import type { ProjectUsersAnswer } from '../projects';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

const RECORD = {
  id: 'def-1',
  name: 'Lesion count',
  description: 'Finds **lesions**',
  updatedAt: '2026-03-04T10:00:00Z',
  taskTemplateSummary: { id: 't1', version: 3, ownerUsername: 'olga', slug: 'retina-scan', tags: ['first-in-human'] },
  definition: {
    task: { data_structure: { compatible_datasources: ['CSVSource'] } },
    template: {
      region: { label: 'Region', type: 'string', default: 'Macula' },
      epochs: { label: 'Epochs', type: 'number' },
      verbose: { label: 'Verbose', type: 'boolean', default: true },
      fields: { label: 'Fields', type: 'array', items: { type: 'string' }, minItems: 0 },
    },
  },
};

interface HubOptions {
  role?: string;
  users?: ProjectUsersAnswer;
  put?: (body: Record<string, { value?: unknown }>) => { status: number; body: unknown };
  definitionsStatus?: number;
}

/** One project with one task definition; a PUT stores the defaults it is given. */
function serveHub({ role = 'owner', users = { users: [], totalUsers: 0 }, put, definitionsStatus = 200 }: HubOptions = {}) {
  const record = structuredClone(RECORD);
  const puts: unknown[] = [];
  let definitionReads = 0;
  app!.platform.answer = (request: FakeHttpRequest) => {
    const url = new URL(request.url);
    const json = (body: unknown, status = 200) => ({ status, body: JSON.stringify(body) });
    if (url.pathname === '/api/projects/p1') return json({ id: 'p1', name: 'Eyes', role, status: 'PUBLISHED', metadata: { projectOwner: 'olga' } });
    if (url.pathname === '/api/projects/p1/users') return json(users);
    if (url.pathname === '/api/projects/p1/models') return json([]);
    if (url.pathname === '/api/projects/p1/task-definitions' && request.method === 'GET') {
      definitionReads += 1;
      return definitionsStatus === 200 ? json({ results: [record] }) : { status: definitionsStatus, body: '' };
    }
    if (url.pathname === '/api/projects/p1/task-definitions' && request.method === 'PUT') {
      const body = JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) as Record<string, { value?: unknown }>;
      puts.push(body);
      if (put) {
        const answer = put(body);
        return json(answer.body, answer.status);
      }
      for (const [key, entry] of Object.entries(body)) {
        const variable = (record.definition.template as Record<string, { default?: unknown }>)[key]!;
        if ('value' in entry) variable.default = entry.value;
        else delete variable.default;
      }
      record.updatedAt = '2026-05-06T10:00:00Z';
      return json({ ...record, warnings: ['Epochs above 50 are slow', 'Fields are not checked'] });
    }
    if (url.pathname.startsWith('/api/projects/p1/')) return json({ results: [], total: 0 });
    return undefined;
  };
  return { puts, definitionReads: () => definitionReads };
}

async function openTaskTab(options: HubOptions = {}, flags: Record<string, unknown> = {}) {
  app = await renderApp({ path: '/projects/p1?selectedTab=task', entries: signedInEntries(), flags: { enableProjectTasks: true, ...flags } });
  const hub = serveHub(options);
  // The tab's code loads on first show, slowly on a busy machine.
  await screen.findByTestId('tab-body-task', undefined, { timeout: 20_000 });
  return hub;
}

const configure = () => screen.findByRole('button', { name: 'Configure' });
const cell = (key: string) => within(screen.getByTestId(`parameter-row-${key}`)).getAllByRole('cell')[1]!;

describe('task tab', () => {
  it('shows the task, its read-only definition, its parameters and side information', async () => {
    await openTaskTab({ role: 'joined' });
    await screen.findByText('lesions');
    expect(screen.getByTestId('project-task-template-link').getAttribute('href')).toMatch(/\/olga\/tasks\/retina-scan$/);
    expect(screen.getByText('v3')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'New task run' })).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId('task-logic').querySelector('.cm-content')?.textContent).toContain('compatible_datasources'));
    expect(screen.getByTestId('task-logic').querySelector('.cm-content')?.getAttribute('contenteditable')).toBe('false');
    expect(screen.getByText('Managed by project owner · Last updated 4 Mar 2026')).toBeTruthy();
    expect(['region', 'epochs', 'verbose', 'fields'].map((key) => cell(key).textContent)).toEqual(['Macula', 'No default value', 'True', 'No default value']);
    expect(screen.queryByRole('button', { name: 'Configure' })).toBeNull();
    const side = screen.getByTestId('task-side-information');
    expect(within(side).getByText('First in human')).toBeTruthy();
    expect(within(side).getByText('CSV')).toBeTruthy();
  });

  it('the owner sets defaults, confirms, sees one warning toast per warning and the saved rows', async () => {
    const hub = await openTaskTab();
    await userEvent.click(await configure());
    await userEvent.clear(screen.getByRole('textbox', { name: 'Default value of Region' }));
    await userEvent.type(screen.getByRole('textbox', { name: 'Default value of Epochs' }), '4x');
    expect(screen.getByText('Please enter a valid number')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.type(screen.getByRole('textbox', { name: 'Default value of Epochs' }), '{Backspace}0');
    await userEvent.click(screen.getByRole('combobox', { name: 'Default value of Verbose' }));
    await userEvent.click(await screen.findByRole('option', { name: 'Not set' }));
    await userEvent.type(screen.getByRole('combobox', { name: 'Default value of Fields' }), 'age{Enter}sex{Enter}');
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('These changes will apply to all collaborators in this project. Are you sure you want to save?')).toBeTruthy();
    const reads = hub.definitionReads();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Save changes' }));

    await waitFor(() => expect(screen.getAllByTestId('toast').filter((t) => t.dataset.type === 'warning')).toHaveLength(2));
    expect(screen.getByText('Epochs above 50 are slow')).toBeTruthy();
    expect(screen.getByText('Fields are not checked')).toBeTruthy();
    expect(hub.puts).toEqual([
      {
        region: { value: null, mode: 'default' },
        epochs: { value: 40, mode: 'default' },
        verbose: { value: null, mode: 'default' },
        fields: { value: ['age', 'sex'], mode: 'default' },
      },
    ]);
    await configure();
    expect(['region', 'epochs', 'verbose', 'fields'].map((key) => cell(key).textContent)).toEqual(['No default value', '40', 'No default value', 'age, sex']);
    await waitFor(() => expect(hub.definitionReads()).toBeGreaterThan(reads));
    expect(screen.getByText('Managed by project owner · Last updated 6 May 2026')).toBeTruthy();
  });

  it.each([
    ['a non-2xx answer', 422],
    ['a 2xx answer with an error message', 200],
  ])('a save refused by %s shows the toast and the alert and keeps editing', async (_case, status) => {
    await openTaskTab({ put: () => ({ status, body: { success: false, errorMessage: 'Epochs must be positive' } }) });
    await userEvent.click(await configure());
    await userEvent.type(screen.getByRole('textbox', { name: 'Default value of Epochs' }), '-1');
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await userEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Save changes' }));
    await screen.findByText('An unexpected error occurred while saving parameters: Epochs must be positive');
    expect(screen.getByText('Failed to save parameters. Please try again.')).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect((screen.getByRole('textbox', { name: 'Default value of Epochs' }) as HTMLInputElement).value).toBe('-1');
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByText('Failed to save parameters. Please try again.')).toBeNull();
    expect(cell('epochs').textContent).toBe('No default value');
  });

  const invited = (n: number) => Array.from({ length: n }, (_, i) => ({ grantee: `user${i}`, role: 'invited' }));
  it.each([
    ['no one has joined', { users: invited(2), totalUsers: 2 }, {}, false],
    ['someone joined', { users: [...invited(1), { grantee: 'bo', role: 'joined' }], totalUsers: 2 }, {}, true],
    ['a data scientist', { users: [{ grantee: 'bo', role: 'dataScientist' }], totalUsers: 1 }, {}, true],
    ['more users than the first page holds', { users: invited(10), totalUsers: 11 }, {}, true],
    ['someone joined, with the flag', { users: [{ grantee: 'bo', role: 'joined' }], totalUsers: 1 }, { allowChangingTaskForActiveProjects: true }, false],
  ])('Configure with %s: disabled %s', async (_case, users, flags, disabled) => {
    await openTaskTab({ users }, flags);
    await screen.findByTestId('parameters-table');
    await waitFor(() => expect(app!.plugins.http.requests.some((r) => new URL(r.url).pathname === '/api/projects/p1/users')).toBe(true));
    await waitFor(async () => expect(((await configure()) as HTMLButtonElement).disabled).toBe(disabled));
  });

  it('a failed read fills the tab with the error', async () => {
    await openTaskTab({ definitionsStatus: 500 });
    await screen.findByText('There was an error retrieving this project task.');
  });
});
