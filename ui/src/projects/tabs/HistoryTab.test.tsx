import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../../testing/app';
import type { HubProject } from '../projects';
import { peopleHub, type PeopleHub } from '../collaborators/testHub';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

const PROJECT: HubProject = { id: 'p1', name: 'Team', role: 'owner', status: 'PUBLISHED', metadata: { description: 'x', projectOwner: 'ada' } };

async function openTab(tab: 'history' | 'activity', options: Parameters<typeof peopleHub>[2], failing?: string): Promise<PeopleHub> {
  app = await renderApp({ path: `/projects/p1?selectedTab=${tab}`, entries: signedInEntries() });
  const hub = peopleHub(PROJECT, [], options);
  app.platform.answer = (request) => (failing && new URL(request.url).pathname.endsWith(failing) ? { status: 500, body: '' } : hub.answer(request));
  return hub;
}

const table = () => screen.getByTestId('activity-history-table');
const bodyRows = () => within(table()).getAllByRole('row').slice(1);
const cellsOf = (row: HTMLElement) => within(row).getAllByRole('cell').map((cell) => cell.textContent);

describe('History tab', { timeout: 30_000 }, () => {
  it('reads 100 of 250 actions at first and the next 100 only when paging reaches past them', async () => {
    const hub = await openTab('history', { actions: 250 });
    await within(await screen.findByTestId('activity-history-table', {}, { timeout: 20_000 })).findByText('Action 1');
    const reads = () => hub.sent('/api/projects/p1/actions').map((r) => r.query);
    expect(reads()).toEqual(['?limit=100']);
    expect(bodyRows()).toHaveLength(12);
    expect(within(table()).getAllByRole('columnheader').map((cell) => cell.textContent)).toEqual(['User', 'History', 'Time']);

    fireEvent.focus(window);
    fireEvent(window, new Event('online'));
    const next = () => userEvent.click(screen.getByRole('button', { name: 'Go to next page' }));
    for (let page = 2; page <= 8; page += 1) await next();
    expect(cellsOf(bodyRows()[0]!)[1]).toBe('Action 85');
    expect(reads()).toEqual(['?limit=100']);

    await next();
    await waitFor(() => expect(bodyRows()).toHaveLength(12));
    expect(cellsOf(bodyRows()[0]!)[1]).toBe('Action 97');
    expect(reads()).toEqual(['?limit=100', '?limit=100&cursor=100']);
  });

  it.each([
    ['no actions', {}, undefined, 'There is no history available for this project.'],
    ['a failed read', { actions: 5 }, '/actions', "There's a problem loading project history. Try refreshing the page."],
  ])('%s', async (_name, options, failing, text) => {
    await openTab('history', options, failing);
    await screen.findByText(text, {}, { timeout: 20_000 });
    if (failing) expect(screen.getByText('Issue loading project history')).toBeTruthy();
  });
});

