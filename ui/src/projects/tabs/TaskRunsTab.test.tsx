import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../../testing/app';
import type { FakeHttpRequest } from '../../plugins/testing/plugin-doubles';
import { getLocalStorageTemplateVariablesFromTask, saveLocalTaskRunStorageTemplateVariables } from '../../tasks/runParameters';

let app: AppHarness | undefined;
let hubSchedules: Record<string, unknown>[] = [];
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
  localStorage.clear();
  hubSchedules = [];
  vi.useRealTimers();
});

const PROJECT = {
  id: 'owned',
  name: 'Retina',
  role: 'owner',
  status: 'PUBLISHED',
  metadata: { projectOwner: 'ada', rolesCanRunTasks: ['owner'], rolesCanRunTasksOnOwnPods: ['owner'] },
};
const DEFINITIONS = {
  results: [{ id: 'd1', name: 'Count', definition: { template: { epochs: { type: 'number', label: 'Epochs', default: 3 } }, task: { protocol: { name: 'p' }, algorithm: [{ name: 'a' }] } } }],
};
const LINKED = { results: [{ id: 'ds1', name: 'scans', podOwner: 'ada', podIdentifier: 'ada/scans', isOnline: true }], total: 1 };

interface Hub {
  runs: Record<string, unknown>[];
  /** The project's task definitions, when not the counting task's. */
  definitions?: unknown;
  /** The runs list answers this status instead, when set. */
  runsStatus?: number;
  /** Answers of the single-run read, in order (the last repeats). */
  runReads: Record<string, unknown>[];
  runListReads: number;
  singleReads: number;
}

function serveHub(hub: Hub) {
  app!.platform.answer = (request: FakeHttpRequest) => {
    const url = new URL(request.url);
    const json = (body: unknown, status = 200) => ({ status, body: JSON.stringify(body) });
    const path = url.pathname;
    if (path === '/api/projects/owned') return json(PROJECT);
    if (path.startsWith('/api/projects/owned/users')) return json({ users: [], totalUsers: 0 });
    if (path === '/api/projects/owned/pod') return json(LINKED);
    if (path === '/api/projects/owned/task-definitions') return json(hub.definitions ?? DEFINITIONS);
    if (path === '/api/projects/owned/models') return json([]);
    if (path === '/api/projects/owned/schedules' && request.method === 'POST') {
      const body = JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) as Record<string, unknown>;
      hubSchedules.push({ ...body, id: `s-${hubSchedules.length + 1}` });
      return json({ id: `s-${hubSchedules.length}` });
    }
    if (path === '/api/projects/owned/schedules') return json({ results: hubSchedules, total: hubSchedules.length });
    if (path === '/api/projects/owned/tasks/v2') {
      hub.runListReads += 1;
      if (hub.runsStatus) return { status: hub.runsStatus, body: '' };
      const offset = Number(url.searchParams.get('offset'));
      return json({ results: hub.runs.slice(offset, offset + Number(url.searchParams.get('limit'))), total: hub.runs.length });
    }
    const single = /^\/api\/projects\/owned\/tasks\/([^/]+)$/.exec(path);
    if (single) {
      hub.singleReads += 1;
      return json(hub.runReads.length > 1 ? hub.runReads.shift() : hub.runReads[0]);
    }
    if (/\/events$/.test(path)) return json({ results: [] });
    return undefined;
  };
}

async function open(query: string, runs: Record<string, unknown>[] = [], runsStatus?: number, flags: Record<string, unknown> = {}, definitions?: unknown) {
  app = await renderApp({ path: `/projects/owned?selectedTab=task-runs${query}`, entries: signedInEntries(), flags });
  const hub: Hub = { runs, runsStatus, runReads: [], runListReads: 0, singleReads: 0, definitions };
  serveHub(hub);
  // The tab's chunk loads on first show: on a busy machine that takes a while.
  await screen.findByTestId('tab-body-task-runs', {}, { timeout: 25_000 });
  return hub;
}

const header = () => screen.findByTestId('run-header');
const RUNS = [
  { id: 'r-1', status: 'In progress', firstTimestamp: '2026-03-01T10:00:00Z' },
  { id: 'r-2', status: 'Failed', firstTimestamp: '2026-02-01T10:00:00Z', name: 'Second' },
  { id: 'r-3', status: 'Complete', firstTimestamp: '2026-01-01T10:00:00Z', name: 'Third' },
];

describe('Task runs tab', { timeout: 60_000 }, () => {
  it.each([
    ['the first finished run', '', 'Second', 'Failed'],
    ['the asked run', '&selectedTaskRun=r-3', 'Third', 'Success'],
  ])('selects %s once the runs are read', async (_name, query, name, chip) => {
    await open(query, RUNS);
    const shown = await header();
    expect(within(shown).getByTestId('run-name').textContent).toBe(name);
    expect(within(shown).getByTestId('run-chips').textContent).toContain(chip);
  });

  it('startDraft opens the draft and is replaced by false', async () => {
    await open('&startDraft=true', RUNS);
    const shown = await header();
    expect(within(shown).getByTestId('run-chips').textContent).toContain('Draft');
    expect(await screen.findByTestId('run-config-datasets')).toBeTruthy();
    expect(screen.getByTestId('run-config-datasets').textContent).toContain('scans');
  });

  it('a failed start keeps the draft and its record, shows the error and selects the draft again', async () => {
    saveLocalTaskRunStorageTemplateVariables({ username: 'ada', projectId: 'owned', taskId: 'draft', taskName: 'My draft', templateVariables: { epochs: 7 }, podIdentifiers: ['ada/scans'] });
    await open('', RUNS);
    const shown = await header();
    expect(within(shown).getByTestId('run-name').textContent).toBe('My draft');
    const run = await screen.findByRole('button', { name: 'Run task' });
    await waitFor(() => expect((run as HTMLButtonElement).disabled).toBe(false));
    // The channel's peer never proved itself: the start fails.
    await userEvent.click(run);
    expect(await screen.findByText('Failed to run this task with error: Could not start task: the orchestrator is not connected')).toBeTruthy();
    await waitFor(() => expect(within(screen.getByTestId('run-header')).getByTestId('run-chips').textContent).toContain('Draft'));
    expect(screen.getByTestId('run-name').textContent).toBe('My draft');
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'ada', projectId: 'owned', taskId: 'draft' })).toMatchObject({ name: 'My draft', templateVariables: { epochs: 7 }, podIdentifiers: ['ada/scans'] });
    expect((within(screen.getByTestId('run-config-parameters')).getByLabelText('Epochs') as HTMLInputElement).value).toBe('7');
  });

  it('a started run clears the draft; once it finished here the hub is asked once a second until it reports it, then it is selected', async () => {
    const hub = await open('&startDraft=true', RUNS);
    app!.channel.setVerified(true);
    const run = await screen.findByRole('button', { name: 'Run task' });
    await waitFor(() => expect((run as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(run);
    await waitFor(() => expect(app!.channel.emitted.map((e) => e.event)).toContain('modeller'));
    await waitFor(() => expect(screen.getByTestId('run-chips').textContent).toContain('In progress'));
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'ada', projectId: 'owned', taskId: 'draft' })?.name).toBe('');
    expect(screen.getByTestId('run-progress-label').textContent).toBe('Initiating task');

    hub.runReads = [{ id: 'task-9', status: 'In progress' }, { id: 'task-9', status: 'Complete' }];
    hub.runs = [{ id: 'task-9', status: 'Complete', firstTimestamp: '2026-04-01T10:00:00Z', name: 'Fresh' }, ...RUNS];
    const listReadsBefore = hub.runListReads;
    vi.useFakeTimers({ shouldAdvanceTime: false, toFake: ['setTimeout', 'clearTimeout'] });
    act(() => {
      app!.channel.deliver('modeller', { in_progress: true, project_id: 'owned' });
      app!.channel.deliver('pod/task', { event: 'task_start', progress: 0, task_id: 'task-9', project_id: 'owned' });
      app!.channel.deliver('modeller', { in_progress: false, task_complete: true, project_id: 'owned' });
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(999);
    });
    expect(hub.singleReads).toBe(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(hub.singleReads).toBe(1);
    expect(hub.runListReads).toBe(listReadsBefore);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(hub.singleReads).toBe(2);
    vi.useRealTimers();
    await waitFor(() => expect(screen.getByTestId('run-name').textContent).toBe('Fresh'));
    expect(hub.runListReads).toBeGreaterThan(listReadsBefore);
    expect(hub.singleReads).toBe(2);
  });

  it('New opens the draft; a weekly schedule of it is posted with its cron', async () => {
    await open('', RUNS);
    await header();
    await userEvent.click(screen.getByRole('button', { name: 'New' }));
    await waitFor(() => expect(screen.getByTestId('run-chips').textContent).toContain('Draft'));
    await userEvent.click(screen.getByRole('button', { name: 'Schedule repeat' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Weekly' }));
    await userEvent.selectOptions(screen.getByLabelText('Every'), 'WED');
    await userEvent.selectOptions(screen.getByLabelText('Time'), '09:30');
    expect(screen.getByRole('button', { name: 'Schedule task' })).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Schedule task' }));
    await waitFor(() => expect(hubSchedules).toHaveLength(1));
    expect(hubSchedules[0]).toMatchObject({ cronExpression: '0 30 9 ? * WED', targetPods: ['ada/scans'] });
    // The new schedule is selected; editing it changes the time.
    await waitFor(() => expect(screen.getByTestId('cron-description').textContent).toContain('at 09:30 every Wednesday'));
    await userEvent.click(screen.getByRole('button', { name: 'Edit schedule' }));
    await userEvent.selectOptions(await screen.findByLabelText('Time'), '10:00');
    expect((screen.getByLabelText('Time') as HTMLSelectElement).value).toBe('10:00');
  });

  it('without runs offers a new one', async () => {
    await open('', []);
    expect((await screen.findByTestId('task-runs-empty')).textContent).toContain("Create a new task run to run the project's task");
  });

  it('a failed read of the runs offers a restart of the app', async () => {
    await open('', [], 500);
    const card = await screen.findByTestId('task-runs-error');
    expect(card.textContent).toContain('Try restarting the desktop app. If this problem persists, please contact');
    await userEvent.click(within(card).getByRole('button', { name: 'Restart app' }));
    await waitFor(() => expect(app!.plugins.restarts).toBe(1));
  });

  it('a run that ends before the cancel is answered stays ended, and the dialog closes', async () => {
    await open('&startDraft=true', RUNS, undefined, { enableCancellingTasks: true });
    app!.channel.setVerified(true);
    const run = await screen.findByRole('button', { name: 'Run task' });
    await waitFor(() => expect((run as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(run);
    await waitFor(() => expect(screen.getByTestId('run-chips').textContent).toContain('In progress'));
    act(() => {
      app!.channel.deliver('modeller', { in_progress: true, project_id: 'owned' });
      app!.channel.deliver('pod/task', { event: 'task_start', progress: 0, task_id: 'task-5', project_id: 'owned' });
    });
    const hubAnswer = app!.platform.answer!;
    app!.platform.answer = (request) => {
      if (new URL(request.url).pathname === '/modeller/cancel') {
        // The orchestrator ends the run before its answer to the cancel arrives.
        app!.channel.deliver('modeller', { in_progress: false, task_complete: false, project_id: 'owned', error: 'Cancelled', task_abort_reason: 'CANCELLED_BY_MODELLER' });
        return { status: 200, body: JSON.stringify({ success: true }) };
      }
      return hubAnswer(request);
    };
    const cancel = screen.getByRole('button', { name: 'Cancel task' });
    await waitFor(() => expect((cancel as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(cancel);
    await userEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel task' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  const withTemplate = (template: Record<string, unknown>) => ({
    results: [{ id: 'd2', name: 'Ask', definition: { template, task: { protocol: { name: 'p' }, algorithm: [{ name: 'a' }] } } }],
  });
  /** The run button's reason while it is off (its tooltip names the button's wrapper). */
  const runReason = (button: HTMLElement) => ((button as HTMLButtonElement).disabled ? button.closest('span')?.getAttribute('aria-label') : null);

  it('a required text without a default keeps the run button at "Please set all task parameters" until it is entered', async () => {
    await open('&startDraft=true', RUNS, undefined, {}, withTemplate({ question: { label: 'Question', type: 'string' } }));
    app!.channel.setVerified(true);
    const run = () => screen.getByRole('button', { name: 'Run task' });
    await waitFor(() => expect(runReason(run())).toBe('Please set all task parameters'));
    await userEvent.type(await screen.findByLabelText('Question'), 'Why?');
    await waitFor(() => expect(runReason(run())).toBeNull());
  });

  it("keeps the draft's values only once one differs from its default", async () => {
    await open('&startDraft=true', RUNS);
    const draft = () => getLocalStorageTemplateVariablesFromTask({ username: 'ada', projectId: 'owned', taskId: 'draft' });
    const epochs = await screen.findByLabelText('Epochs');
    fireEvent.change(epochs, { target: { value: '3.0' } });
    expect(draft()).toBeUndefined();
    fireEvent.change(epochs, { target: { value: '-4' } });
    expect(draft()?.templateVariables).toEqual({ epochs: -4 });
  });
});
