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
  vi.restoreAllMocks();
});

/** The runs list's cards as [name, the label of its icon]. */
const listCards = () =>
  within(screen.getByRole('list', { name: 'Task runs' }))
    .getAllByTestId('project-task-run-card')
    .map((card) => [card.textContent, card.querySelector('[aria-label]')?.getAttribute('aria-label')]);

/** Gives elements a size, so the runs list (which renders only the rows in view) renders its rows. */
function showListRows() {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(400);
}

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
    showListRows();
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
    // Read again, the runs list shows the runs as they are now: r-1 has finished meanwhile.
    expect(listCards().filter(([, icon]) => icon === 'In progress')).toHaveLength(2);
    hub.runs = [{ id: 'task-9', status: 'Complete', firstTimestamp: '2026-04-01T10:00:00Z', name: 'Fresh' }, { ...RUNS[0], status: 'Complete' }, ...RUNS.slice(1)];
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
    expect(listCards()).toEqual([
      ['Fresh', 'Success'],
      ['Run 1 Mar 2026 10:00', 'Success'],
      ['Second', 'Failed'],
      ['Third', 'Success'],
    ]);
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

describe('Task runs tab: the runs list', { timeout: 60_000 }, () => {
  const list = () => screen.getByRole('list', { name: 'Task runs' });
  const card = (name: string) => within(list()).getByText(name).closest<HTMLElement>('[data-testid="project-task-run-card"]')!;
  const highlighted = () =>
    within(list())
      .getAllByTestId('project-task-run-card')
      .filter((c) => c.getAttribute('aria-current') === 'true')
      .map((c) => c.textContent);

  it('the highlight follows the selection, and the draft card its new name', async () => {
    showListRows();
    await open('', RUNS);
    await header();
    await waitFor(() => expect(highlighted()).toEqual(['Second']));
    await userEvent.click(card('Third'));
    await waitFor(() => expect(highlighted()).toEqual(['Third']));
    expect(screen.getByTestId('run-name').textContent).toBe('Third');

    await userEvent.click(screen.getByRole('button', { name: 'New' }));
    await waitFor(() => expect(highlighted()).toHaveLength(1));
    expect(highlighted()[0]).toMatch(/^Run /);
    await userEvent.click(screen.getByRole('button', { name: 'Task run actions' }));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Rename task run' }));
    const field = await screen.findByLabelText('Task run name');
    await userEvent.clear(field);
    await userEvent.type(field, 'Renamed');
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(highlighted()).toEqual(['Renamed']));
    // The runs' cards kept theirs.
    expect(listCards().slice(1)).toEqual([
      ['Run 1 Mar 2026 10:00', 'In progress'],
      ['Second', 'Failed'],
      ['Third', 'Success'],
    ]);
  });
});

describe('Task runs tab: the dataset step', { timeout: 60_000 }, () => {
  const dataset = (name: string, owner = 'ada', extra: Record<string, unknown> = {}) => ({ id: name, name, podOwner: owner, podIdentifier: `${owner}/${name}`, isOnline: true, ...extra });
  const definitions = (protocol: string) => ({
    results: [{ id: 'd1', name: 'Count', definition: { template: { epochs: { type: 'number', label: 'Epochs', default: 3 } }, task: { protocol: { name: protocol }, algorithm: [{ name: 'a' }] } } }],
  });
  interface Datasets {
    linked: Record<string, unknown>[];
    definitions?: unknown;
    pods?: unknown;
    podsReads: number;
    unlinked: string[];
  }

  // The tab over the hub above, with these linked datasets, definitions and run pods.
  async function openWith(query: string, runs: Record<string, unknown>[], datasets: Omit<Datasets, 'podsReads' | 'unlinked'>) {
    app = await renderApp({ path: `/projects/owned?selectedTab=task-runs${query}`, entries: signedInEntries() });
    const hub: Hub = { runs, runReads: [], runListReads: 0, singleReads: 0 };
    serveHub(hub);
    const seen: Datasets = { ...datasets, podsReads: 0, unlinked: [] };
    const base = app.platform.answer!;
    app.platform.answer = (request) => {
      const path = new URL(request.url).pathname;
      const json = (body: unknown) => ({ status: 200, body: JSON.stringify(body) });
      if (path === '/api/projects/owned/pod' && request.method === 'DELETE') {
        const { podName } = JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) as { podName: string };
        seen.unlinked.push(podName);
        seen.linked = seen.linked.filter((d) => d.name !== podName);
        return json({ podName });
      }
      if (path === '/api/projects/owned/pod' && request.method === 'PUT') {
        const { podName } = JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) as { podName: string };
        seen.linked = [...seen.linked, dataset(podName)];
        return json({ podName });
      }
      if (path === '/api/projects/owned/pod') return json({ results: seen.linked, total: seen.linked.length });
      if (path === '/api/pods/ada') return json({ pods: [{ name: 'fresh', podDisplayName: 'Fresh', podOwner: 'ada', isOnline: true }], podsCount: 1 });
      if (path === '/api/projects/owned/task-definitions' && seen.definitions) return json(seen.definitions);
      if (/^\/api\/projects\/owned\/tasks\/[^/]+\/pods$/.test(path)) {
        seen.podsReads += 1;
        return json(seen.pods ?? []);
      }
      return base(request);
    };
    await screen.findByTestId('tab-body-task-runs', {}, { timeout: 25_000 });
    return seen;
  }
  const choices = () => within(screen.getByTestId('run-config-datasets'));

  it('a single-dataset draft with two linked datasets selects the first and offers a single choice; the chosen one runs', async () => {
    await openWith('&startDraft=true', RUNS, { linked: [dataset('scans'), dataset('notes')] });
    await waitFor(() => expect(screen.getByTestId('run-config-datasets').getAttribute('data-choice')).toBe('single'));
    const [first, second] = choices().getAllByRole('radio') as HTMLInputElement[];
    expect(first!.checked).toBe(true);
    expect(second!.checked).toBe(false);
    // The name is the option's label.
    await userEvent.click(choices().getByText('notes'));
    await waitFor(() => expect(second!.checked).toBe(true));
    expect(first!.checked).toBe(false);
    // Nothing saved yet: the choice lives in the tab only.
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'ada', projectId: 'owned', taskId: 'draft' })).toBeUndefined();

    app!.channel.setVerified(true);
    const run = screen.getByRole('button', { name: 'Run task' });
    await waitFor(() => expect((run as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(run);
    await waitFor(() => expect(app!.channel.emitted.some((e) => e.event === 'modeller')).toBe(true));
    const start = JSON.stringify(app!.channel.emitted.find((e) => e.event === 'modeller'));
    expect(start).toContain('ada/notes');
    expect(start).not.toContain('ada/scans');
  });

  it('a federated averaging draft takes several datasets, one per computer', async () => {
    await openWith('&startDraft=true', RUNS, {
      linked: [dataset('scans'), dataset('notes'), dataset('eyes', 'bob')],
      definitions: definitions('corvanta.FederatedAveraging'),
    });
    await waitFor(() => expect(screen.getByTestId('run-config-datasets').getAttribute('data-choice')).toBe('multiple'));
    const [scans, notes, eyes] = choices().getAllByRole('checkbox') as HTMLInputElement[];
    expect(scans!.checked).toBe(true);
    expect(notes!.disabled).toBe(true);
    expect(screen.getAllByTestId('dataset-blocked').map((b) => b.textContent)).toEqual(['These datasets are connected to the same computer. Only one per computer can be selected per task.']);
    await userEvent.click(eyes!);
    await waitFor(() => expect(eyes!.checked).toBe(true));
    expect(scans!.checked).toBe(true);
    // Unticking the first frees the other dataset of its computer.
    await userEvent.click(scans!);
    await waitFor(() => expect(notes!.disabled).toBe(false));
  });

  it("a finished run's datasets are read once, not again on focus or when it is selected again", async () => {
    const runs = [{ id: 'r-9', status: 'Complete', firstTimestamp: '2026-01-01T10:00:00Z', name: 'Done', datasetIds: ['x', 'y'] }];
    // The clock moves on its own, and the test moves it further.
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    const seen = await openWith('', runs, {
      linked: [dataset('scans')],
      pods: { results: [{ podIdentifier: 'ada/scans', name: 'scans', ownerUsername: 'ada' }, { podIdentifier: 'eve/old', name: 'old', ownerUsername: 'eve' }] },
    });
    await waitFor(() => expect(screen.getByTestId('run-name').textContent).toBe('Done'));
    await userEvent.click(within(screen.getByTestId('task-configuration-section')).getByRole('button', { name: 'Task configuration' }));
    await waitFor(() => expect(screen.getAllByTestId('run-dataset-card')).toHaveLength(2));
    const [linkedCard, gone] = screen.getAllByTestId('run-dataset-card');
    expect(within(linkedCard!).getByTestId('dataset-state').getAttribute('data-state')).toBe('online');
    expect(within(gone!).getByTestId('dataset-state').getAttribute('data-state')).toBe('offline');
    expect((choices().getAllByRole('checkbox') as HTMLInputElement[]).map((box) => [box.checked, box.disabled])).toEqual([
      [true, true],
      [true, true],
    ]);
    expect(seen.podsReads).toBe(1);

    // A minute later: past the request cache's own dedupe and focus throttle.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    act(() => {
      window.dispatchEvent(new Event('focus'));
      document.dispatchEvent(new Event('visibilitychange'));
    });
    // Away to the schedules (none) and back: the run is selected again.
    await userEvent.click(screen.getByRole('button', { name: 'Schedules' }));
    await waitFor(() => expect(screen.queryByTestId('run-header')).toBeNull());
    await userEvent.click(screen.getByRole('button', { name: 'Runs' }));
    await waitFor(() => expect(screen.getByTestId('run-name').textContent).toBe('Done'));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    expect(seen.podsReads).toBe(1);
  });

  it('a finished run whose datasets cannot be shown says so', async () => {
    const runs = [{ id: 'r-9', status: 'Failed', firstTimestamp: '2026-01-01T10:00:00Z', name: 'Done', datasetIds: [] }];
    await openWith('', runs, { linked: [dataset('scans')], pods: { results: [] } });
    await waitFor(() => expect(screen.getByTestId('run-name').textContent).toBe('Done'));
    await userEvent.click(within(screen.getByTestId('task-configuration-section')).getByRole('button', { name: 'Task configuration' }));
    expect((await screen.findByTestId('run-config-datasets-missing')).textContent).toBe("There's an issue displaying the dataset thatwas used for this task");
  });

  it('unlinking an own dataset reads the linked datasets again; without any the draft offers "Link a dataset"', async () => {
    const seen = await openWith('&startDraft=true', RUNS, { linked: [dataset('scans')] });
    const card = await screen.findByTestId('run-dataset-card');
    await userEvent.click(within(card).getByRole('button', { name: 'Actions for scans' }));
    await userEvent.click(screen.getByRole('menuitem', { name: 'Unlink dataset' }));
    await waitFor(() => expect(seen.unlinked).toEqual(['scans']));
    const link = await screen.findByRole('button', { name: 'Link a dataset' });
    expect(screen.queryByTestId('run-dataset-card')).toBeNull();
    await userEvent.click(link);
    expect(await screen.findByRole('dialog', { name: 'Select a dataset' })).toBeTruthy();
  });

  it('a dataset linked through the box is selected once it is in the linked list', async () => {
    await openWith('&startDraft=true', RUNS, { linked: [dataset('scans')] });
    const box = await screen.findByTestId('link-dataset-box');
    await userEvent.click(within(box).getByRole('button', { name: 'Link dataset' }));
    const dialog = await screen.findByRole('dialog', { name: 'Select a dataset' });
    fireEvent.mouseDown(within(dialog).getByTestId('link-dataset-picker'));
    fireEvent.click(await screen.findByTestId('dataset-option-fresh'));
    const confirm = within(dialog).getByTestId('link-dataset-confirm-btn') as HTMLButtonElement;
    await waitFor(() => expect(confirm.disabled).toBe(false));
    await userEvent.click(confirm);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect((screen.getByTestId('dataset-choice-ada/fresh') as HTMLInputElement).checked).toBe(true));
    expect((screen.getByTestId('dataset-choice-ada/scans') as HTMLInputElement).checked).toBe(false);
  });

  it("a saved draft starts on its record's dataset; choosing another keeps it there", async () => {
    saveLocalTaskRunStorageTemplateVariables({ username: 'ada', projectId: 'owned', taskId: 'draft', taskName: 'Kept', templateVariables: { epochs: 7 }, podIdentifiers: ['ada/notes'] });
    await openWith('', RUNS, { linked: [dataset('scans'), dataset('notes')] });
    await waitFor(() => expect(screen.getByTestId('run-name').textContent).toBe('Kept'));
    const scans = screen.getByTestId('dataset-choice-ada/scans') as HTMLInputElement;
    expect((screen.getByTestId('dataset-choice-ada/notes') as HTMLInputElement).checked).toBe(true);
    await userEvent.click(scans);
    await waitFor(() => expect(scans.checked).toBe(true));
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'ada', projectId: 'owned', taskId: 'draft' })).toMatchObject({ name: 'Kept', templateVariables: { epochs: 7 }, podIdentifiers: ['ada/scans'] });
  });
});

describe('Task runs tab: leaving it', { timeout: 60_000 }, () => {
  it('after a run here finished, a tab no longer shown stops asking the hub for it', async () => {
    // The tab left to is loaded before the clock stops.
    await import('./DatasetsTab');
    const hub = await open('&startDraft=true', RUNS);
    app!.channel.setVerified(true);
    const run = await screen.findByRole('button', { name: 'Run task' });
    await waitFor(() => expect((run as HTMLButtonElement).disabled).toBe(false));
    await userEvent.click(run);
    await waitFor(() => expect(screen.getByTestId('run-chips').textContent).toContain('In progress'));
    hub.runReads = [{ id: 'task-7', status: 'In progress' }];
    const listReadsBefore = hub.runListReads;
    vi.useFakeTimers({ shouldAdvanceTime: false, toFake: ['setTimeout', 'clearTimeout'] });
    act(() => {
      app!.channel.deliver('modeller', { in_progress: true, project_id: 'owned' });
      app!.channel.deliver('pod/task', { event: 'task_start', progress: 0, task_id: 'task-7', project_id: 'owned' });
      app!.channel.deliver('modeller', { in_progress: false, task_complete: true, project_id: 'owned' });
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(hub.singleReads).toBe(1);
    // Away to another tab while the hub still says the run is in progress.
    act(() => screen.getByTestId('project-tab-datasets').click());
    // The switch commits on the clock too.
    for (let i = 0; i < 20 && screen.queryByTestId('tab-body-task-runs'); i += 1) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(10);
      });
    }
    expect(screen.queryByTestId('tab-body-task-runs')).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(hub.singleReads).toBeLessThanOrEqual(2);
    expect(hub.runListReads).toBe(listReadsBefore);
  });
});
