import { describe, expect, it } from 'vitest';
import { RUN_DISABLED_TEXTS, RunDisabledReasons, runDisabledReasons, type DisabledReasonInput } from './disabledReasons';

// A draft that may run: one own, online, healthy dataset; every check passes.
const ready: DisabledReasonInput = {
  orchestratorDisconnectedAfterMaxRetries: false,
  linkedDatasetsCount: 1,
  taskConfigured: true,
  selectedDatasets: [{ ownerUsername: 'ann', localStatus: 'online', isEhrConnected: true, isDatasourceHealthy: true }],
  username: 'ann',
  role: 'owner',
  rolesCanRunTasks: ['owner'],
  rolesCanRunTasksOnOwnPods: ['owner', 'joined'],
  modelsUsageApprovalPending: false,
  archived: false,
  isDraft: true,
  podDataLoading: false,
  localTaskRunning: false,
  hasRemainingModelInferenceUsage: true,
  federatedForm: false,
  enableV9OnDemandTaskRuns: false,
  requiresEhr: false,
};

const others = [{ ownerUsername: 'bob', localStatus: 'online' as const, isDatasourceHealthy: true }];

describe('one reason at a time', () => {
  // Each row changes the ready draft so that exactly that reason applies.
  const rows: [string, Partial<DisabledReasonInput>, string, string | undefined][] = [
    ['orchestrator gave up', { orchestratorDisconnectedAfterMaxRetries: true }, RUN_DISABLED_TEXTS.ORCHESTRATOR_CONNECTING.run!, undefined],
    ['no linked dataset', { linkedDatasetsCount: 0 }, 'Please link a dataset to run a task', 'Please link a dataset to schedule this task'],
    ['not configured', { taskConfigured: false }, 'Please set all task parameters', 'Please set all task parameters before scheduling this task'],
    ['nothing selected', { selectedDatasets: [] }, 'Please select a dataset', 'Please select a dataset'],
    [
      "another user's dataset",
      { role: 'joined', selectedDatasets: others },
      "You are not authorized to run this task on other user's datasets",
      "You are not authorized to schedule this task on other user's datasets",
    ],
    ['own dataset without the role', { role: 'joined', rolesCanRunTasksOnOwnPods: ['owner'] }, 'You are not authorized to run this task', 'You are not authorized to schedule this task'],
    ['models pending', { modelsUsageApprovalPending: true }, RUN_DISABLED_TEXTS.MODEL_USAGE_APPROVAL_PENDING.run!, RUN_DISABLED_TEXTS.MODEL_USAGE_APPROVAL_PENDING.schedule],
    ['archived', { archived: true }, 'Running this task is disabled because the project is archived', 'Scheduling this task is disabled because the project is archived'],
    ['pod data loading', { podDataLoading: true }, "Dataset connecting. You can't run a task until the process has completed", undefined],
    ['offline dataset', { selectedDatasets: [{ ownerUsername: 'ann', localStatus: 'offline' }] }, 'The dataset you have selected is offline', undefined],
    ['a run here', { localTaskRunning: true }, 'A task is currently running. Please wait for it to finish before starting a new task run.', undefined],
    ['no inference left', { hasRemainingModelInferenceUsage: false }, 'You have reached the limit of model inference usage', 'You have reached the limit of model inference usage'],
    ['federated form without the flag', { federatedForm: true }, 'Task runs are not currently available for this task', 'Scheduled runs are not currently available for this task'],
    ['EHR required, not connected', { requiresEhr: true, selectedDatasets: [{ ownerUsername: 'ann', isEhrConnected: false }] }, RUN_DISABLED_TEXTS.EHR_CONNECTION_REQUIRED.run!, RUN_DISABLED_TEXTS.EHR_CONNECTION_REQUIRED.run],
    ['busy dataset', { selectedDatasets: [{ ownerUsername: 'ann', localStatus: 'busy' }] }, 'The dataset you have selected is currently at capacity and unable to accept new tasks', undefined],
    [
      'unhealthy dataset',
      { selectedDatasets: [{ ownerUsername: 'ann', isDatasourceHealthy: false }] },
      'The dataset you have selected is unable to access the data, please contact the owner of the dataset to resolve the issue.',
      'The dataset you have selected is unable to access the data, please contact the owner of the dataset to resolve the issue.',
    ],
  ];

  it.each(rows)('%s', (_name, change, runText, scheduleText) => {
    const state = runDisabledReasons({ ...ready, ...change }).getState();
    expect(state.runTaskDisabledReason).toBe(runText);
    expect(state.runTaskDisabled).toBe(true);
    expect(state.scheduleRunDisabledReason).toBe(scheduleText);
    // A reason without a schedule text leaves scheduling allowed.
    expect(state.scheduleRunDisabled).toBe(scheduleText !== undefined);
  });

  it('a ready draft may run and be scheduled', () => {
    expect(runDisabledReasons(ready).getState()).toEqual({ runTaskDisabled: false, scheduleRunDisabled: false });
  });

  it('unknown inference usage and the flag on disable nothing', () => {
    const state = runDisabledReasons({ ...ready, hasRemainingModelInferenceUsage: undefined, federatedForm: true, enableV9OnDemandTaskRuns: true }).getState();
    expect(state.runTaskDisabled).toBe(false);
  });
});

describe('order of the checks', () => {
  it('names the orchestrator before the missing link, and the link before the parameters', () => {
    const reasons = runDisabledReasons({ ...ready, orchestratorDisconnectedAfterMaxRetries: true, linkedDatasetsCount: 0, taskConfigured: false, selectedDatasets: [] });
    expect(reasons.reasons).toEqual(['ORCHESTRATOR_CONNECTING', 'NO_DATASETS_LINKED', 'TASK_NOT_CONFIGURED', 'NO_DATASET_SELECTED']);
    // Scheduling skips the orchestrator: it has no schedule text.
    expect(reasons.getState().scheduleRunDisabledReason).toBe('Please link a dataset to schedule this task');
  });

  it('runs all eleven checks in their order', () => {
    const everything = runDisabledReasons({
      ...ready,
      orchestratorDisconnectedAfterMaxRetries: true,
      linkedDatasetsCount: 0,
      taskConfigured: false,
      role: 'joined',
      rolesCanRunTasksOnOwnPods: [],
      selectedDatasets: [
        { ownerUsername: 'bob', localStatus: 'offline', isEhrConnected: false },
        { ownerUsername: 'ann', localStatus: 'busy', isDatasourceHealthy: false },
      ],
      modelsUsageApprovalPending: true,
      archived: true,
      podDataLoading: true,
      localTaskRunning: true,
      hasRemainingModelInferenceUsage: false,
      federatedForm: true,
      requiresEhr: true,
    });
    expect(everything.reasons).toEqual([
      'ORCHESTRATOR_CONNECTING',
      'NO_DATASETS_LINKED',
      'TASK_NOT_CONFIGURED',
      'NOT_AUTHORIZED_TO_RUN_TASK_ON_OTHER_USERS_PODS',
      'NOT_AUTHORIZED_TO_RUN_TASK',
      'MODEL_USAGE_APPROVAL_PENDING',
      'ARCHIVED_PROJECT',
      'DATASET_CONNECTING',
      'DATASET_OFFLINE',
      'LOCAL_TASK_RUNNING',
      'MODEL_INFERENCE_USAGE_LIMIT_REACHED',
      'V9_ON_DEMAND_RUNS_DISABLED',
      'EHR_CONNECTION_REQUIRED',
      'DATASET_BUSY',
      'DATASET_NOT_HEALTHY',
    ]);
  });

  it('a joined user in the owners-only mode may not run on their own dataset', () => {
    const state = runDisabledReasons({ ...ready, role: 'joined', rolesCanRunTasks: ['owner'], rolesCanRunTasksOnOwnPods: ['owner'] }).getState();
    expect(state.runTaskDisabledReason).toBe('You are not authorized to run this task');
  });

  it('a run while another project runs here names the running task', () => {
    expect(runDisabledReasons({ ...ready, localTaskRunning: true }).getState().runTaskDisabledReason).toBe(
      'A task is currently running. Please wait for it to finish before starting a new task run.',
    );
  });
});

describe('RunDisabledReasons', () => {
  it('an item other than the draft is disabled without a text', () => {
    expect(runDisabledReasons({ ...ready, isDraft: false }).getState()).toEqual({ runTaskDisabled: true, scheduleRunDisabled: true });
  });

  it('a reason with only a run text disables running, not scheduling', () => {
    const reasons = new RunDisabledReasons().addRunTaskDisabledReason('DATASET_BUSY');
    expect([reasons.runTaskDisabled, reasons.scheduleRunDisabled]).toEqual([true, false]);
  });

  it('answers the first text of each list', () => {
    const reasons = new RunDisabledReasons().addRunTaskDisabledReason('LOCAL_TASK_RUNNING').addRunTaskDisabledReason('ARCHIVED_PROJECT');
    expect(reasons.getState()).toEqual({
      runTaskDisabled: true,
      scheduleRunDisabled: true,
      runTaskDisabledReason: RUN_DISABLED_TEXTS.LOCAL_TASK_RUNNING.run,
      scheduleRunDisabledReason: RUN_DISABLED_TEXTS.ARCHIVED_PROJECT.schedule,
    });
  });
});
