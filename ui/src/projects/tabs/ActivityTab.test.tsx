import { afterEach, describe, expect, it } from 'vitest';
import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { AppHarness } from '../../testing/app';
import { bodyRows, cellsOf, historyTable, openProjectTab, type peopleHub, type PeopleHub } from '../collaborators/testHub';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

const openTab = async (tab: 'activity', options: Parameters<typeof peopleHub>[2], failing?: string): Promise<PeopleHub> => {
  const opened = await openProjectTab({ tab, options, failing });
  app = opened.app;
  return opened.hub;
};
const table = historyTable;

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
    await within(await screen.findByTestId('activity-history-table')).findByText('Run 1');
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
    await screen.findByText('Issue loading project activity');
    expect(screen.getByText("There's a problem loading project activity. Try refreshing the page.")).toBeTruthy();
  });
});

