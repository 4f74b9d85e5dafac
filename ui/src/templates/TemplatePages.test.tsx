import { afterEach, describe, expect, it } from 'vitest';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import type { FakeHttpRequest } from '../plugins/testing/plugin-doubles';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

const template = (i: number) => ({ id: `t${i}`, title: `Template ${i}`, description: `About ${i}`, ownerUsername: 'corvanta', type: 'image-classification' });

function serveList(total: number) {
  const queries: string[] = [];
  app!.platform.answer = (request: FakeHttpRequest) => {
    const url = new URL(request.url);
    if (url.pathname !== '/api/task-templates') return undefined;
    queries.push(url.search);
    const offset = Number(url.searchParams.get('offset'));
    const results = Array.from({ length: Math.max(0, Math.min(8, total - offset)) }, (_, i) => template(offset + i));
    return { status: 200, body: JSON.stringify({ results, total }) };
  };
  return queries;
}

describe('task templates pages', () => {
  it.each([
    [8, false],
    [9, true],
  ])('%i templates: a pager only above one page', async (total, pager) => {
    app = await renderApp({ path: '/tasks', entries: signedInEntries() });
    const queries = serveList(total);
    await waitFor(() => expect(screen.getAllByTestId('task-template-card')).toHaveLength(8));
    expect(screen.getByText(`${total} tasks`)).toBeTruthy();
    expect(queries[0]).toBe('?offset=0&limit=8&username=ada%2Ccorvanta');
    expect(!!screen.queryByRole('navigation', { name: 'Task template pages' })).toBe(pager);
    expect(within(screen.getAllByTestId('task-template-card')[0]!).getByText('Image classification')).toBeTruthy();
  });

  it('a search after two types asks the first page with the title and no types', async () => {
    app = await renderApp({ path: '/tasks', entries: signedInEntries() });
    const queries = serveList(20);
    await screen.findByText('20 tasks');
    await userEvent.click(screen.getByRole('button', { name: 'Go to page 2' }));
    await waitFor(() => expect(queries.at(-1)).toBe('?offset=8&limit=8&username=ada%2Ccorvanta'));
    await userEvent.click(screen.getByRole('combobox', { name: 'Type' }));
    await userEvent.click(await screen.findByRole('option', { name: 'Image classification' }));
    await userEvent.click(screen.getByRole('option', { name: 'Text generation' }));
    await userEvent.keyboard('{Escape}');
    await waitFor(() => expect(queries.at(-1)).toBe('?offset=0&limit=8&username=ada%2Ccorvanta&type=image-classification%2Ctext-generation'));
    await userEvent.type(screen.getByRole('searchbox', { name: 'Search task templates' }), 'retina');
    await waitFor(() => expect(queries.at(-1)).toBe('?offset=0&limit=8&title=retina&username=ada%2Ccorvanta'));
  });

  it('the owner adds a tag: the tags alone are patched, no new version', async () => {
    app = await renderApp({ path: '/tasks/t1', entries: signedInEntries() });
    const sent: { method: string; path: string; body: unknown }[] = [];
    let tags = ['Training'];
    app.platform.answer = (request) => {
      const url = new URL(request.url);
      if (!url.pathname.startsWith('/api/task-templates')) return undefined;
      const body = request.body ? (JSON.parse(new TextDecoder().decode(request.body)) as unknown) : undefined;
      if (request.method !== 'GET') sent.push({ method: request.method, path: url.pathname, body });
      if (request.method === 'PATCH') tags = (body as { tags: string[] }).tags;
      return {
        status: 200,
        body: JSON.stringify({ id: 't1', title: 'Retina', description: 'Finds things', type: 'image-classification', template: { task: { protocol: 'x' } }, tags, version: 3, ownerUsername: 'ada', slug: 'retina' }),
      };
    };
    await userEvent.click(await screen.findByTestId('task-details-ellipsis'));
    await userEvent.click(screen.getByRole('menuitem', { name: 'Edit task' }));
    await userEvent.click(screen.getByRole('combobox', { name: 'Tags' }));
    await userEvent.click(await screen.findByRole('option', { name: 'Evaluation' }));
    await userEvent.keyboard('{Escape}');
    await userEvent.click(screen.getByRole('button', { name: 'Save task' }));
    await screen.findByText('Task template updated.');
    expect(sent).toEqual([{ method: 'PATCH', path: '/api/task-templates/ada/retina', body: { tags: ['Training', 'Evaluation'] } }]);
  });

  it('another user sees no edit menu', async () => {
    app = await renderApp({ path: '/tasks/t2', entries: signedInEntries() });
    app.platform.answer = (request) =>
      new URL(request.url).pathname === '/api/task-templates/t2'
        ? { status: 200, body: JSON.stringify({ id: 't2', title: 'Theirs', description: 'd', type: 'image-classification', template: { task: {} }, version: 1, ownerUsername: 'ann', slug: 'theirs' }) }
        : undefined;
    await screen.findByRole('heading', { name: 'Theirs' });
    expect(screen.queryByTestId('task-details-ellipsis')).toBeNull();
  });
});
