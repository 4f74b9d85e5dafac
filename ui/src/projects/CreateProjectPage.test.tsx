import { afterEach, describe, expect, it } from 'vitest';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import { headerOf } from '../testing/render';
import type { FakeHttpRequest } from '../plugins/testing/plugin-doubles';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

const MODEL_TEMPLATE = {
  id: 't-llm',
  title: 'Fine-tune a model',
  type: 'text-generation',
  template: { template: { model: { label: 'Base model', type: { model_slug: { provider: 'huggingface', pipeline_tag: 'text-generation' } } } } },
};

/** The hub of the create page; `detail` is what the template read answers. */
function serve(detail: unknown = MODEL_TEMPLATE) {
  const posts: unknown[] = [];
  app!.platform.answer = (request: FakeHttpRequest) => {
    const url = new URL(request.url);
    if (url.origin === 'https://hf.test' && url.pathname === '/api/models') {
      if (headerOf(request, 'authorization')) return { status: 400, body: 'no token here' };
      return { status: 200, body: JSON.stringify([{ id: 'org/llm-7b', likes: 3, downloads: 10 }]) };
    }
    if (url.pathname === '/api/task-templates') return { status: 200, body: JSON.stringify({ results: [MODEL_TEMPLATE] }) };
    if (url.pathname === '/api/task-templates/t-llm') return { status: 200, body: JSON.stringify(detail) };
    if (url.pathname === '/api/projects' && request.method === 'POST') {
      posts.push(JSON.parse(new TextDecoder().decode(request.body as Uint8Array)));
      return { status: 200, body: JSON.stringify({ projectId: 'new-1' }) };
    }
    if (url.pathname.startsWith('/api/projects/new-1')) return { status: 200, body: url.pathname === '/api/projects/new-1' ? JSON.stringify({ id: 'new-1', name: 'Made', role: 'owner' }) : '{}' };
    return undefined;
  };
  return posts;
}

async function open(detail?: unknown) {
  app = await renderApp({ path: '/projects/create-project', entries: signedInEntries() });
  const posts = serve(detail);
  await screen.findByRole('heading', { name: 'Create project' });
  return posts;
}

async function fillAndPickModel() {
  await userEvent.click(screen.getByRole('textbox', { name: 'Project name' }));
  await userEvent.paste('Made');
  await userEvent.click(screen.getByRole('textbox', { name: 'Description' }));
  await userEvent.paste('About it');
  await userEvent.click(screen.getByRole('button', { name: '+ Add an analysis or training task' }));
  const dialog = await screen.findByRole('dialog');
  await userEvent.click(within(dialog).getByRole('combobox', { name: 'Search task template' }));
  await userEvent.click(await screen.findByRole('option', { name: /Fine-tune a model/ }));
  await within(dialog).findByText('Specify model');
  expect((within(dialog).getByRole('button', { name: 'Select task' }) as HTMLButtonElement).disabled).toBe(true);
  const models = within(dialog).getByRole('combobox', { name: 'Base model' });
  await userEvent.click(models);
  await userEvent.click(await screen.findByRole('option', { name: /^org\/llm-7b/ }));
  await userEvent.click(within(dialog).getByRole('button', { name: 'Select task' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
}

// Whole flows through the stack: a busy machine gets more than the default five seconds.
describe('/projects/create-project', { timeout: 60_000 }, () => {
  it('checks only on submit, then creates with the chosen model as the template variable and opens the project', async () => {
    const posts = await open();
    await userEvent.click(screen.getByRole('button', { name: 'Create project' }));
    await screen.findByText('Project name is required');
    expect(screen.getByText('Project description is required')).toBeTruthy();
    expect(posts).toEqual([]);

    await fillAndPickModel();
    const templateQuery = app!.plugins.http.requests.map((r) => new URL(r.url)).find((u) => u.pathname === '/api/task-templates');
    expect(templateQuery?.search).toBe('?username=ada%2Ccorvanta&type=');
    await userEvent.click(screen.getByRole('button', { name: 'Create project' }));
    await screen.findByText('New project created successfully.');
    expect(posts).toHaveLength(1);
    expect(posts[0]).toMatchObject({ name: 'Made', taskTemplateId: 't-llm', templateVariables: { model: { value: 'org/llm-7b', mode: 'fixed' } }, metadata: { projectOwner: 'ada' } });
    expect(posts[0]).not.toHaveProperty('selectedTaskTemplate');
    // The project page is a lazy route: its first load can be slow on a busy machine.
    await screen.findByTestId('project-heading', {}, { timeout: 20_000 });
  });

  it('a template read without its definition posts nothing, says so and keeps the form', async () => {
    const posts = await open({ id: 't-llm', title: 'Fine-tune a model' });
    await fillAndPickModel();
    await userEvent.click(screen.getByRole('button', { name: 'Create project' }));
    await screen.findByText('An unexpected error occurred while creating this project');
    expect(posts).toEqual([]);
    expect((screen.getByRole('textbox', { name: 'Project name' }) as HTMLInputElement).value).toBe('Made');
  });
});
