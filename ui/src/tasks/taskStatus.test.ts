import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PodState } from '../orchestrator/client';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import {
  abortReasonMessage,
  podInitEvent,
  podInitReducer,
  podTaskEvent,
  readProgress,
  taskStatusReducer,
  type TaskStatus,
  type TaskStatusEvent,
} from './taskStatus';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
});
afterEach(() => plugins.restore());

const logged = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  return plugins.logs.map((l) => l.message);
};

const local: TaskStatus = { status: 'running', projectId: 'p1' };
const remote: TaskStatus = { status: 'running', projectId: 'p1', remoteModeller: true, modellerUsername: 'bob', taskId: 't1' };

describe('taskStatusReducer', () => {
  it.each<[string, TaskStatus, TaskStatusEvent | undefined, TaskStatus]>([
    ['no event empties the status', remote, undefined, {}],
    ['a cancellation mark keeps the rest', local, { taskId: 't1', task_cancelling: true }, { ...local, status: 'cancelling' }],
    ['task_start of another modeller starts a remote run', {}, { event: 'task_start', projectId: 'p2', modellerUsername: 'bob', taskId: 't2' },
      { status: 'running', projectId: 'p2', remoteModeller: true, modellerUsername: 'bob', taskId: 't2' }],
    ['task_start while running changes nothing', local, { event: 'task_start', projectId: 'p2', taskId: 't2' }, local],
    ['task_start without a project changes nothing', {}, { event: 'task_start', taskId: 't2' }, {}],
    ['the remote run ends with progress', remote, { event: 'task_end', taskId: 't1', progress: 100 }, { ...remote, status: 'complete' }],
    ['the remote run ends without progress', remote, { event: 'task_end', taskId: 't1', progress: 0, message: 'stopped' },
      { ...remote, status: 'failed', error: 'stopped' }],
    ['a remote error of the run', remote, { event: 'task_error', taskId: 't1', message: 'boom' }, { ...remote, status: 'failed', error: 'boom' }],
    ['an end of another run is ignored', remote, { event: 'task_end', taskId: 't9', progress: 100 }, remote],
    ['a local task error fails the run', local, { event: 'task_error', message: 'boom' }, { ...local, status: 'failed', error: 'boom' }],
    ['a task error when nothing runs is ignored', {}, { event: 'task_error', message: 'boom' }, {}],
    ['a task response keeps the datasets', local, { event: 'task_response', pod_identifiers: ['a/b'] }, { ...local, podIdentifiers: ['a/b'] }],
    ['a rejected task fails', local, { event: 'task_response', message: 'Task rejected' }, { ...local, status: 'failed', error: 'Task rejected' }],
    ['other hook events change nothing', local, { event: 'batch_done' }, local],
    ['success false with an error fails, keeping the rest', local, { success: false, error: 'bad' }, { ...local, status: 'failed', error: 'bad' }],
    ['in_progress runs and takes the project', {}, { in_progress: true, project_id: 'p3' }, { status: 'running', projectId: 'p3' }],
    ['task_complete completes', local, { in_progress: false, task_complete: true }, { ...local, status: 'complete' }],
    ['NO_DATA skips with the full text, not the error', local, { error: 'raw', task_abort_reason: 'NO_DATA', success: false },
      { ...local, status: 'skipped', message: 'No data was found in the dataset. Please check your dataset configuration.' }],
    ['NO_NEW_DATA skips', local, { error: 'raw', task_abort_reason: 'NO_NEW_DATA' },
      { ...local, status: 'skipped', message: 'No new data was found. Please add new data to the dataset before running the task again.' }],
    ['LIMITS_EXCEEDED is partially complete', local, { error: 'raw', task_abort_reason: 'LIMITS_EXCEEDED' },
      { ...local, status: 'partially_complete', message: 'The task could not run because you have reached your model inference credit limit. Please contact the project owner to request additional credits.' }],
    ['CANCELLED_BY_MODELLER cancels', local, { error: 'raw', task_abort_reason: 'CANCELLED_BY_MODELLER' },
      { ...local, status: 'cancelled', message: 'The task was cancelled by the modeller.' }],
    ['another reason fails with its text and the reason', local, { error: 'raw', task_abort_reason: 'EHR_ERROR', success: false },
      { ...local, status: 'failed', task_abort_reason: 'EHR_ERROR',
        error: 'An error occurred while connecting to the EHR. Please check your EHR configuration, or contact support@corvanta.ai if this issue persists.' }],
    ['an unknown reason fails with the error', local, { error: 'raw', task_abort_reason: 'SOMETHING' },
      { ...local, status: 'failed', error: 'raw', task_abort_reason: 'SOMETHING' }],
    ['neither status nor error: only the project changes', local, { project_id: 'p9' }, { ...local, projectId: 'p9' }],
  ])('%s', (_name, state, event, expected) => {
    expect(taskStatusReducer(state, event)).toEqual(expected);
  });

  it('starts again from empty, with a warning, when a local event meets a remote run', async () => {
    expect(taskStatusReducer(remote, { in_progress: true })).toEqual({ status: 'running' });
    expect(await logged()).toContain(
      "Got a local modeller event but there's a remote modeller task running?? Going to reset state and hope for the best",
    );
  });

  it('writes the support address it is given into the full texts', () => {
    expect(abortReasonMessage({ reason: 'WORKER_ERROR', support: 'help@site.test' })).toContain('contact help@site.test if');
    expect(abortReasonMessage({ reason: 'WORKER_ERROR', concise: true })).toBe('The task was stopped because of a system or data issue.');
    expect(abortReasonMessage({ reason: 'toString', fallback: 'f' })).toBe('f');
  });
});

describe('podInitReducer', () => {
  const now = () => 1234;
  it.each([
    ['pod_init_start', PodState.STARTING],
    ['file_filter_progress', PodState.STARTING],
    ['pod_startup_error', PodState.NOT_RUNNING],
    ['pod_init_error', PodState.NOT_RUNNING],
    ['pod_startup_end', PodState.READY],
  ])('%s', (event, state) => {
    expect(podInitReducer(undefined, { event, message: 'm' }, now)).toEqual({ state, message: 'm', timestamp: 1234 });
  });

  it('keeps the state for an unexpected event, and empties it for none', async () => {
    const state = { state: PodState.READY, message: 'x', timestamp: 1 };
    expect(podInitReducer(state, { event: 'odd' }, now)).toBe(state);
    expect(podInitReducer(state, undefined, now)).toBeUndefined();
    expect(await logged()).toContain("Received PodInitEvent with unexpected event 'odd' - ignoring");
  });
});

describe('channel events', () => {
  it.each([
    [42, 42],
    ['17', 17],
    ['12.9', 12],
    ['abc', undefined],
    [undefined, undefined],
    [null, undefined],
  ])('reads progress %j as %j', (value, expected) => {
    expect(readProgress(value)).toBe(expected);
  });

  it('renames the pod task event\'s members and drops an unreadable or negative progress', () => {
    expect(podTaskEvent({ event: 'task_start', progress: '5', modeller_username: 'bob', task_id: 't', project_id: 'p', extra: 1 })).toEqual({
      event: 'task_start', progress: 5, modellerUsername: 'bob', taskId: 't', projectId: 'p', extra: 1,
    });
    expect(podTaskEvent({ event: 'x', progress: -1 })).toEqual({ event: 'x' });
    expect(podTaskEvent({ event: 'x', progress: 'abc' })).toEqual({ event: 'x' });
  });

  it('keeps a pod start-up event only when progress or message changed', () => {
    const first = podInitEvent({ event: 'pod_init_progress', progress: '10', message: 'm', datasource_name: 'ds' }, undefined);
    expect(first).toEqual({ event: 'pod_init_progress', progress: 10, message: 'm', datasetName: 'ds' });
    expect(podInitEvent({ event: 'pod_init_progress', progress: 10, message: 'm' }, first)).toBeUndefined();
    expect(podInitEvent({ event: 'pod_init_progress', progress: 11, message: 'm' }, first)).toBeDefined();
    expect(podInitEvent({ event: 'pod_init_progress', progress: 10, message: 'n' }, first)).toBeDefined();
    // An unreadable progress counts as changed every time.
    const odd = podInitEvent({ event: 'pod_init_progress', progress: 'abc', message: 'm' }, first);
    expect(odd).toEqual({ event: 'pod_init_progress', message: 'm' });
    expect(podInitEvent({ event: 'pod_init_progress', progress: 'abc', message: 'm' }, odd)).toBeDefined();
  });
});
