import { afterEach, describe, expect, it } from 'vitest';
import { screen, within } from '@testing-library/react';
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

describe('Activity tab', { timeout: 30_000 }, () => {
  const records = Array.from({ length: 14 }, (_, i) => ({
    timestamp: new Date(2026, 0, 3, 10, i).toISOString(),
    firstTimestamp: new Date(2026, 0, 2, 9, 0).toISOString(),
    datasetIds: ['ds-a', 'ds-b'],
    activity: `Run ${i + 1}`,
    status: i === 0 ? 'Failed' : 'Completed',
    ...(i === 0 ? { statusReason: 'Out of memory' } : {}),
  }));

  it('shows 12 records a page, asking the hub for each page', async () => {
    const hub = await openTab('activity', { taskRecords: records });
    await within(await screen.findByTestId('activity-history-table', {}, { timeout: 20_000 })).findByText('Run 1');
    expect(within(table()).getAllByRole('columnheader').map((cell) => cell.textContent)).toEqual(['Last recorded event', 'Task initiated', 'Datasets', 'Activity', 'Status']);
    expect(cellsOf(bodyRows()[0]!)).toEqual(['3 Jan 2026 10:00', '2 Jan 2026 09:00', 'ds-a,ds-b', 'Run 1', 'Failed']);
    expect(within(bodyRows()[0]!).getByLabelText('Out of memory')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Go to page 2' }));
    await within(table()).findByText('Run 13');
    expect(bodyRows()).toHaveLength(2);
    expect(hub.sent('/api/projects/p1/tasks/v2').map((r) => r.query).filter((q) => !q.includes('initiatedBy'))).toEqual(['?limit=12&offset=0', '?limit=12&offset=12']);
  });

  it('a failed read shows the warning', async () => {
    await openTab('activity', {}, '/tasks/v2');
    await screen.findByText('Issue loading project activity', {}, { timeout: 20_000 });
    expect(screen.getByText("There's a problem loading project activity. Try refreshing the page.")).toBeTruthy();
  });
});

