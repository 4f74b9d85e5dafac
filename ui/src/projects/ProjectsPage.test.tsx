import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import type { FakeHttpRequest } from '../plugins/testing/plugin-doubles';
import { demoProjectsMetaKey, HIDE_BILLBOARD_KEY, type HubProject } from './projects';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
  localStorage.clear();
  vi.useRealTimers();
});

const OWNED: HubProject = { id: 'p1', name: 'Retina', role: 'owner', tags: ['fine-tuning'], linked_datasets_count: 2, metadata: { projectOwner: 'ada', description: 'Eyes' } };
const INVITED: HubProject = { id: 'p2', name: 'Cardio', role: 'invited', metadata: { projectOwner: 'bob' } };
const DEMO: HubProject = { id: 'd1', name: 'Demo one', isDemo: true, updated_at: '2026-12-01T00:00:00Z', metadata: { projectOwner: 'corvanta' } };

type Answer = { status?: number; projects?: HubProject[]; totalProjects?: number };

const requests = (path: string) => (app?.plugins.http.requests ?? []).filter((r) => new URL(r.url).pathname === path).map((r) => new URL(r.url).search);

function serve(list: (query: URLSearchParams) => Answer, demo: Answer = { projects: [DEMO], totalProjects: 1 }) {
  app!.platform.answer = (request: FakeHttpRequest) => {
    const url = new URL(request.url);
    const answer = url.pathname === '/api/projects' ? list(url.searchParams) : url.pathname === '/api/projects/demo' ? demo : undefined;
    if (!answer) return undefined;
    const { status = 200, projects = [], totalProjects = projects.length } = answer;
    return status === 200 ? { status, body: JSON.stringify({ projects, totalProjects }) } : { status, body: '' };
  };
}

async function open(path: string, list: Parameters<typeof serve>[0], demo?: Answer) {
  app = await renderApp({ path, entries: signedInEntries() });
  serve(list, demo);
  await screen.findByRole('navigation', { name: 'Main' });
}

const rows = () => screen.queryAllByTestId('project-row');

describe('/projects', () => {
  it('lists the rows with their tags, the count chip of the unfiltered page and the billboard', async () => {
    await open('/projects', () => ({ projects: [OWNED, INVITED], totalProjects: 2 }));
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(requests('/api/projects')[0]).toBe('?offset=0&limit=8&projectStatus=PUBLISHED');
    expect(within(rows()[0]!).getByTestId('project-tags').textContent).toBe('OwnedFine tuning2');
    expect(within(screen.getByTestId('tab-projects')).getByTestId('chip').textContent).toBe('2');
    const billboard = await screen.findByTestId('demo-billboard');
    expect(within(billboard).getByText('Join a demo project to start training or analysis')).toBeTruthy();
    expect(within(billboard).getByAltText('Dashboard header illustration')).toBeTruthy();
    expect(screen.getByTestId('demo-dot')).toBeTruthy();
  });

  it('a search goes to page 1 and clears the roles; roles keep the search', async () => {
    await open('/projects', () => ({ projects: [OWNED], totalProjects: 20 }));
    await waitFor(() => expect(rows()).toHaveLength(1));
    await userEvent.click(within(screen.getByRole('navigation', { name: 'Project pages' })).getByRole('button', { name: 'Go to page 2' }));
    await waitFor(() => expect(requests('/api/projects')).toContain('?offset=8&limit=8&projectStatus=PUBLISHED'));

    fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Status' }));
    await userEvent.click(await screen.findByRole('option', { name: 'Joined' }));
    await waitFor(() => expect(requests('/api/projects')).toContain('?offset=0&limit=8&role=joined&projectStatus=PUBLISHED'));
    await userEvent.keyboard('{Escape}');

    // The clock moves only when the test moves it, so the debounce's edge holds on a busy machine too.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.change(screen.getByTestId('project-search'), { target: { value: 'ret' } });
    await act(async () => vi.advanceTimersByTime(249));
    expect(requests('/api/projects').some((q) => q.includes('search'))).toBe(false);
    await act(async () => vi.advanceTimersByTime(1));
    await vi.waitFor(() => expect(requests('/api/projects')).toContain('?offset=0&limit=8&search=ret&projectStatus=PUBLISHED'));
    vi.useRealTimers();

    fireEvent.mouseDown(screen.getByRole('combobox', { name: 'Status' }));
    await userEvent.click(await screen.findByRole('option', { name: 'Owned' }));
    await waitFor(() => expect(requests('/api/projects')).toContain('?offset=0&limit=8&search=ret&role=owner&projectStatus=PUBLISHED'));
  });

  it.each([
    ['no projects', '/projects', 'No projects yet'],
    ['no archived projects', '/projects/archived', 'No archived projects'],
    ['no demo projects', '/projects/demo', 'No demo projects'],
  ])('empty: %s', async (_name, path, heading) => {
    await open(path, () => ({ projects: [] }), { projects: [] });
    await screen.findByRole('heading', { name: heading });
  });

  it('a failed list shows the connection card on /projects, the generic card elsewhere', async () => {
    await open('/projects', () => ({ status: 500 }));
    const card = await screen.findByTestId('connection-error');
    expect(card.textContent).toContain('There was an error connecting to Corvanta. Please restart this');
    await userEvent.click(within(card).getByRole('button', { name: 'Restart app' }));
    await waitFor(() => expect(app!.plugins.restarts).toBeGreaterThan(0));

    await userEvent.click(screen.getByTestId('tab-archived'));
    const generic = await screen.findByTestId('load-error');
    expect(generic.textContent).toContain('There was an unexpected error while loading your projects. Details: HTTP 500');
  });

  it('the demo tab records the featured projects, so the dot clears; the closed billboard stays closed for that user only', async () => {
    await open('/projects', () => ({ projects: [OWNED] }));
    await screen.findByTestId('demo-dot');
    await userEvent.click(within(screen.getByTestId('demo-billboard')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('demo-billboard')).toBeNull();
    expect(JSON.parse(localStorage.getItem(HIDE_BILLBOARD_KEY) ?? '{}')).toEqual({ ada: true });

    await userEvent.click(screen.getByTestId('tab-demo'));
    await screen.findByRole('heading', { name: 'All demo projects' });
    await waitFor(() => expect(within(rows()[0]!).getByTestId('project-tags').textContent).toBe('Demo'));
    expect(JSON.parse(localStorage.getItem(demoProjectsMetaKey('ada')) ?? '{}')).toEqual({ d1: DEMO.updated_at });
    await userEvent.click(screen.getByTestId('tab-projects'));
    await screen.findByRole('heading', { name: 'My projects' });
    await waitFor(() => expect(within(rows()[0]!).getByTestId('project-tags').textContent).toBe('OwnedFine tuning2'));
    expect(screen.queryByTestId('demo-dot')).toBeNull();
    expect(screen.queryByTestId('demo-billboard')).toBeNull();
  });
});
