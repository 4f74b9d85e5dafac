import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useContext, useEffect } from 'react';
import { IdentityProvider, SessionProvider } from '../auth/AuthProvider';
import { createAuth, type Auth } from '../auth/runtime';
import { memoryVault } from '../auth/vault';
import { OrchestratorChannelContext } from '../orchestrator/connectionContext';
import { PodState } from '../orchestrator/client';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { signedInEntries } from '../testing/app';
import { createChannelDouble, type ChannelDouble } from '../testing/channel-double';
import { TEST_SETTINGS } from '../testing/fixtures';
import { TestProviders } from '../testing/render';
import { getLocalStorageTemplateVariablesFromTask, saveLocalTaskRunStorageTemplateVariables } from './runParameters';
import { TaskRunContext, TaskRunningContext, useTaskStatus, type TaskRunContextValue } from './taskRunContext';
import { TaskRunProvider, type UploadReport } from './TaskRunProvider';

const LOCAL = '/home/test/.local/share/com.corvanta.desktop';
const LOG_DIR = '/home/test/.local/state/com.corvanta.desktop/logs';

let plugins: PluginDoubles;
let channel: ChannelDouble;
let auth: Auth;
let context: TaskRunContextValue;
let running: boolean;
let upload: ReturnType<typeof vi.fn<UploadReport>>;
let statusCommits: string[];

function Probe({ onValue }: { onValue: (value: TaskRunContextValue) => void }) {
  const value = useContext(TaskRunContext);
  const isRunning = useContext(TaskRunningContext);
  useEffect(() => {
    onValue(value);
    running = isRunning;
  });
  return null;
}

// A page part that reads only the status: each of its commits is noted with the status it saw.
function StatusProbe() {
  const status = useTaskStatus();
  useEffect(() => {
    statusCommits.push(status.status ?? 'none');
  });
  return null;
}

async function renderProvider() {
  statusCommits = [];
  render(
    <TestProviders>
      <IdentityProvider auth={auth}>
        <SessionProvider>
          <OrchestratorChannelContext.Provider value={channel}>
            <TaskRunProvider uploadReport={upload}>
              <Probe onValue={(value) => void (context = value)} />
              <StatusProbe />
            </TaskRunProvider>
          </OrchestratorChannelContext.Provider>
        </SessionProvider>
      </IdentityProvider>
    </TestProviders>,
  );
  await waitFor(() => expect(channel.hasListeners('modeller')).toBe(true));
}

const deliver = (event: string, payload: unknown) => act(() => channel.deliver(event, payload));
const logLines = () => plugins.logs.map((l) => l.message);
const put = (path: string) => {
  for (let p = path.slice(0, path.lastIndexOf('/')); p !== ''; p = p.slice(0, p.lastIndexOf('/'))) plugins.dirs.add(p);
  plugins.files.set(path, new Uint8Array([1]));
};

beforeEach(async () => {
  plugins = installPluginDoubles();
  plugins.bridge.handle('plugin:fs|lstat', (a) => {
    const path = String(a.path);
    if (!plugins.files.has(path) && !plugins.dirs.has(path)) throw 'No such file or directory (os error 2)';
    return { isFile: plugins.files.has(path), isDirectory: plugins.dirs.has(path), isSymlink: false, size: 1, mtime: 0, atime: 0,
             birthtime: null, readonly: false, mode: 0, uid: 0, gid: 0 };
  });
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  channel = createChannelDouble();
  upload = vi.fn<UploadReport>(async () => undefined);
  auth = await createAuth(TEST_SETTINGS, { vault: memoryVault(signedInEntries()) });
});
afterEach(() => plugins.restore());


// The log report's preference read goes out beside the provider's own requests.
const taskRequests = () => plugins.http.requests.filter((r) => !r.url.endsWith('/api/preferences'));

describe('channel events', () => {
  it('a part that reads only the status does not render again for pod events that leave it as it was', async () => {
    await renderProvider();
    const before = statusCommits.length;
    for (let progress = 0; progress < 20; progress += 1) {
      deliver('pod/init', { event: 'pod_init_progress', progress, message: `Loading ${progress}%`, datasource_name: 'retina' });
      deliver('pod/task', { event: 'task_progress', progress, task_id: 'elsewhere', project_id: 'p9' });
    }
    expect(context.podStatus?.message).toBe('Loading 19%');
    expect(context.latestTaskPodEvent?.progress).toBe(19);
    expect(statusCommits.length).toBe(before);
    deliver('modeller', { in_progress: true, project_id: 'p1' });
    expect(statusCommits.slice(before)).toEqual(['running']);
  });

  it('turns modeller, hook and pod events into the shared state', async () => {
    await renderProvider();
    expect(running).toBe(false);
    deliver('modeller', { in_progress: true, project_id: 'p1' });
    expect(context.taskStatus).toEqual({ status: 'running', projectId: 'p1' });
    expect(running).toBe(true);

    deliver('modeller/hook', { event: 'task_response', task_id: 'hook-task', pod_identifiers: ['ada/retina'] });
    expect(context.latestTaskModellerEvent).toEqual({ event: 'task_response', task_id: 'hook-task', pod_identifiers: ['ada/retina'] });
    expect(context.taskStatus.podIdentifiers).toEqual(['ada/retina']);
    expect(context.taskId).toBe('hook-task');

    deliver('pod/task', { event: 'batch', progress: '40', task_id: 'pod-task', project_id: 'p1' });
    expect(context.latestTaskPodEvent).toEqual({ event: 'batch', progress: 40, taskId: 'pod-task', projectId: 'p1' });
    expect(context.taskId).toBe('pod-task');

    deliver('pod/init', { event: 'pod_init_progress', progress: 10, message: 'loading', datasource_name: 'retina' });
    const first = context.podStatus;
    expect(first).toMatchObject({ state: PodState.STARTING, message: 'loading' });
    expect(context.latestPodEvent).toEqual({ event: 'pod_init_progress', progress: 10, message: 'loading', datasetName: 'retina' });
    deliver('pod/init', { event: 'pod_startup_end', progress: 10, message: 'loading' });
    expect(context.podStatus).toBe(first);
    deliver('pod/init', { event: 'pod_startup_end', progress: 100, message: 'ready' });
    expect(context.podStatus).toMatchObject({ state: PodState.READY, message: 'ready' });

    act(() => context.resetTaskEvents());
    expect(context.taskId).toBeUndefined();
    expect(logLines()).toContain('modeller> {"in_progress":true,"project_id":"p1"}');
  });

  it('answers the token request of the verified orchestrator with the token and its ISO expiry', async () => {
    await renderProvider();
    const exp = new Date('2027-03-01T08:00:00.000Z');
    const session = vi.spyOn(auth.refresher, 'session').mockReturnValue({ token: 'tok', exp, refreshTokenLoading: false });
    const answered: unknown[][] = [];
    channel.deliver('oauthToken', (...values: unknown[]) => answered.push(values));
    session.mockReturnValue({ token: 'tok', refreshTokenLoading: false });
    channel.deliver('oauthToken', (...values: unknown[]) => answered.push(values));
    expect(answered).toEqual([['tok', '2027-03-01T08:00:00.000Z'], ['tok', undefined]]);
    expect(logLines()).toEqual(expect.arrayContaining(['Oauth token requested by python orchestrator', 'Returning JWT + Expiry to Python Orchestrator']));
  });

  it('gives no token to a peer that has not passed the identity check', async () => {
    await renderProvider();
    channel.setVerified(false);
    const ack = vi.fn();
    channel.deliver('oauthToken', ack);
    expect(ack).not.toHaveBeenCalled();
  });
});

describe('run endings', () => {
  it('completes with one notice linking to the run, a notification, and the parameters under the real id', async () => {
    saveLocalTaskRunStorageTemplateVariables({
      username: 'ada', projectId: 'p1', taskId: 'inProgress', taskName: 'Run A', templateVariables: { t: 1 }, scheduleId: 's1',
      podIdentifiers: ['ada/retina'], createdAt: '2026-12-27T00:00:00.000Z', datasetFilters: { AGE: [1, 2] },
    });
    await renderProvider();
    deliver('modeller', { in_progress: true, project_id: 'p1' });
    deliver('pod/task', { event: 'batch', task_id: 't-42' });
    deliver('modeller', { in_progress: false, task_complete: true });

    expect(await screen.findByText('Task run completed successfully.')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'View task run' }).getAttribute('href')).toBe('/projects/p1?selectedTab=task-runs&selectedTaskRun=t-42');
    await waitFor(() => expect(plugins.notifications).toEqual([{ title: 'Corvanta - Task Complete', body: 'Task is complete. View the results in the Task runs tab.' }]));
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'ada', projectId: 'p1', taskId: 't-42' })).toEqual({
      name: 'Run A', templateVariables: { t: 1 }, scheduleId: 's1', datasetFilters: { AGE: [1, 2] },
    });
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'ada', projectId: 'p1', taskId: 'inProgress' })).toBeDefined();
  });

  it('shows a failure cut to 300 characters with the log folder link, and replaces the previous notice', async () => {
    await renderProvider();
    deliver('modeller', { in_progress: true, project_id: 'p1' });
    deliver('modeller', { success: false, error: 'raw', task_abort_reason: 'NO_DATA' });
    expect(await screen.findByText(/^The task was skipped: No data was found/)).toBeTruthy();

    deliver('modeller', { in_progress: true, project_id: 'p1' });
    const long = `Check the Application Logs now. ${'x'.repeat(400)}`;
    deliver('modeller', { success: false, error: long });
    const logs = await screen.findByRole('button', { name: 'Application Logs' });
    expect(screen.queryByText(/^The task was skipped/)).toBeNull();
    const shown = logs.parentElement!.textContent!;
    expect(shown).toBe(long.slice(0, 300));
    await userEvent.click(logs);
    await waitFor(() => expect(plugins.opened).toEqual([LOG_DIR]));
  });

  it('keeps the failure notice for an hour, where a skipped one goes after the default 10 s', async () => {
    await renderProvider();
    vi.useFakeTimers();
    try {
      deliver('modeller', { in_progress: true, project_id: 'p1' });
      deliver('modeller', { success: false, error: 'It broke' });
      expect(screen.getByText('It broke')).toBeTruthy();
      act(() => vi.advanceTimersByTime(3_599_000));
      expect(screen.queryByText('It broke')).not.toBeNull();
      act(() => vi.advanceTimersByTime(2_000));
      expect(screen.queryByText('It broke')).toBeNull();

      deliver('modeller', { in_progress: true, project_id: 'p1' });
      deliver('modeller', { error: 'raw', task_abort_reason: 'NO_NEW_DATA' });
      expect(screen.getByText(/^The task was skipped/)).toBeTruthy();
      act(() => vi.advanceTimersByTime(11_000));
      expect(screen.queryByText(/^The task was skipped/)).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [{ error: 'raw', task_abort_reason: 'LIMITS_EXCEEDED' }, /^The task was partially completed: The task could not run because/],
    [{ error: 'raw', task_abort_reason: 'CANCELLED_BY_MODELLER' }, /^The task was cancelled by the modeller\.$/],
  ])('shows the ending of %j', async (event, text) => {
    await renderProvider();
    deliver('modeller', { in_progress: true, project_id: 'p1' });
    deliver('modeller', event);
    expect(await screen.findByText(text)).toBeTruthy();
  });
});

describe('report events', () => {
  const inside = `${LOCAL}/task-results/p1/project-reports/Patient_tracker.xlsx`;

  it.each([
    ['uploads and deletes a report inside the project\'s results', inside, true, true],
    ['keeps a report it was not asked to delete', inside, false, true],
    ['refuses a path outside the project\'s results', `${LOCAL}/pod-config/user-1.json`, true, false],
  ])('%s', async (_name, path, deleteAfter, uploaded) => {
    put(path);
    await renderProvider();
    deliver('pod/excelReportSuccess', { project_id: 'p1', upload_report_filepath: path, dataset_name: 'retina', delete_file_after_upload: deleteAfter });
    expect(await screen.findByText('Patient Tracker updated successfully')).toBeTruthy();
    await waitFor(() => expect(logLines().some((l) => /uploaded file|Refused to upload report/.test(l)) || (!deleteAfter && upload.mock.calls.length > 0)).toBe(true));
    expect(upload.mock.calls).toEqual(uploaded ? [['p1', path, 'retina']] : []);
    expect(plugins.files.has(path)).toBe(!(uploaded && deleteAfter));
  });

  it('logs a failed upload and keeps the file', async () => {
    put(inside);
    upload.mockRejectedValue(new Error('S3 down'));
    await renderProvider();
    deliver('pod/excelReportSuccess', { project_id: 'p1', upload_report_filepath: inside, delete_file_after_upload: true });
    await waitFor(() => expect(logLines()).toContain(`Failed to upload report: ${inside} - S3 down`));
    expect(plugins.files.has(inside)).toBe(true);
  });

  it('shows the report error with its fallback text', async () => {
    await renderProvider();
    deliver('pod/excelReportError', { project_id: 'p1' });
    expect(await screen.findByText('Unable to update the file. Try updating again later.')).toBeTruthy();
    await waitFor(() => expect(logLines()).toContain('Excel report error for project p1: Unable to update the file. Try updating again later.'));
  });
});

describe('reconnection check', () => {
  it.each([
    ['Waiting', 'running'],
    ['In progress', 'running'],
    ['Completed', 'complete'],
  ])('the hub reporting %s leaves the status %s', async (hubStatus, expected) => {
    plugins.http.answer((request) =>
      request.url === 'https://hub.test/api/projects/p1/tasks/hook-1' ? { status: 200, body: JSON.stringify({ id: 'hook-1', status: hubStatus }) } : { status: 404 });
    await renderProvider();
    deliver('modeller', { in_progress: true, project_id: 'p1' });
    deliver('modeller/hook', { event: 'task_start', task_id: 'hook-1' });
    deliver('connect', undefined);
    await waitFor(() => expect(taskRequests().length).toBe(1));
    await waitFor(() => expect(context.taskStatus.status).toBe(expected));
    if (expected === 'running') {
      await new Promise((resolve) => setTimeout(resolve, 5));
      expect(context.taskStatus.status).toBe('running');
    }
  });

  it('asks nothing without a running status and a hook task id', async () => {
    await renderProvider();
    deliver('connect', undefined);
    await waitFor(() => expect(logLines()).toContain('Could not infer if task is still running on the Hub, as task_id is not available'));
    expect(taskRequests()).toEqual([]);
  });
});
