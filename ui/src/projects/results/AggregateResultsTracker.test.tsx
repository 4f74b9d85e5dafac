import { afterEach, describe, expect, it } from 'vitest';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../../testing/app';
import type { FakeHttpRequest } from '../../plugins/testing/plugin-doubles';

const LOCAL = '/home/test/.local/share/com.corvanta.desktop';
const PRIMARY = `${LOCAL}/task-results/p1/project-reports`;

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

/** A project "p1" of the given role whose task runs the given protocol; the orchestrator answers `report`. */
async function openProject(role: string, protocol: string, report: unknown) {
  app = await renderApp({ path: '/projects/p1', entries: signedInEntries() });
  const reports: FakeHttpRequest[] = [];
  app.platform.answer = (request) => {
    const url = new URL(request.url);
    const json = (body: unknown) => ({ status: 200, body: JSON.stringify(body) });
    if (url.pathname === '/generateReport') {
      reports.push(request);
      return json(report);
    }
    if (url.pathname === '/api/projects/p1')
      return json({ id: 'p1', name: 'Study', role, status: 'PUBLISHED', metadata: { projectOwner: 'ada', rolesCanRunTasks: ['owner'], rolesCanRunTasksOnOwnPods: ['owner'] } });
    if (url.pathname === '/api/projects/p1/task-definitions')
      return json({ results: [{ id: 'd1', name: 'Screening', definition: { task: { protocol: { name: protocol } } } }] });
    if (url.pathname.startsWith('/api/projects/p1/')) return json({ results: [], total: 0, users: [], totalUsers: 0 });
    return undefined;
  };
  await screen.findByRole('navigation', { name: 'Main' });
  return reports;
}

describe('aggregate results tracker', { timeout: 20_000 }, () => {
  it.each([
    ['an answered folder inside the project\'s results', `${PRIMARY}/`, `${PRIMARY}/`],
    ['an answered folder elsewhere', '/etc', PRIMARY],
  ])('updates the file and opens %s', async (_case, outputPath, opened) => {
    const reports = await openProject('owner', 'corvanta.GAScreeningProtocolAmethyst', { success: true, output_path: outputPath });
    const tracker = await screen.findByTestId('aggregate-results-tracker');
    await userEvent.click(within(tracker).getByRole('button', { name: 'Update and open' }));
    const first = await screen.findByRole('dialog', { name: 'Update and open aggregate results tracker' });
    expect(within(first).getByText('Save and close the Excel file before proceeding to ensure changes update successfully')).toBeTruthy();
    await userEvent.click(within(first).getByRole('button', { name: 'Update file' }));
    const second = await screen.findByRole('dialog', { name: 'Open aggregate results tracker' });
    expect(within(second).getByText('Results tracker file updated successfully')).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Update and open aggregate results tracker' })).toBeNull();
    expect(reports).toHaveLength(1);
    const body = JSON.parse(new TextDecoder().decode(reports[0]!.body!)) as Record<string, unknown>;
    expect(body).toMatchObject({ projectId: 'p1', username: 'ada', report_output_path: PRIMARY, report_output_filename: 'Patient_tracker.xlsx' });
    expect(typeof body.token).toBe('string');
    await userEvent.click(within(second).getByRole('button', { name: 'Open results folder' }));
    await waitFor(() => expect(app!.plugins.opened).toContain(opened));
    expect(app!.plugins.opened).not.toContain('/etc');
  });

  it('keeps the dialog and shows the error when the orchestrator fails', async () => {
    await openProject('owner', 'GAScreeningProtocolBronze', { success: false });
    await userEvent.click(await screen.findByRole('button', { name: 'Update and open' }));
    await userEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Update file' }));
    expect(await screen.findByText('Unable to update the file. Try updating again later.')).toBeTruthy();
    expect(screen.getByText('Unable to update the file')).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Update and open aggregate results tracker' })).toBeTruthy();
  });

  it('is disabled for a user who cannot run tasks', async () => {
    await openProject('invited', 'corvanta.GAScreeningProtocolAmethyst', {});
    const button = await screen.findByRole('button', { name: 'Update and open' });
    expect((button as HTMLButtonElement).disabled).toBe(true);
  });

  it('is absent for a protocol without an aggregate report', async () => {
    await openProject('owner', 'corvanta.TessalineProtocol', {});
    await screen.findByTestId('task-runs-block');
    await screen.findByText('Screening');
    expect(screen.queryByTestId('aggregate-results-tracker')).toBeNull();
  });
});
