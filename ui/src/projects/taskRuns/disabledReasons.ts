// Why the draft may not be run or scheduled: each reason has a text for running and one for
// scheduling (a reason without a text for one of them leaves that list alone). The checks run in a
// fixed order over a plain input, so the buttons show the first text of their list.
import type { DatasetStatus } from '../../pods/datasetStatus';

export const RunDisabledReason = {
  NO_DATASET_SELECTED: 'NO_DATASET_SELECTED',
  ORCHESTRATOR_CONNECTING: 'ORCHESTRATOR_CONNECTING',
  NO_DATASETS_LINKED: 'NO_DATASETS_LINKED',
  TASK_NOT_CONFIGURED: 'TASK_NOT_CONFIGURED',
  NOT_AUTHORIZED_TO_RUN_TASK_ON_OTHER_USERS_PODS: 'NOT_AUTHORIZED_TO_RUN_TASK_ON_OTHER_USERS_PODS',
  NOT_AUTHORIZED_TO_RUN_TASK: 'NOT_AUTHORIZED_TO_RUN_TASK',
  MODEL_USAGE_APPROVAL_PENDING: 'MODEL_USAGE_APPROVAL_PENDING',
  ARCHIVED_PROJECT: 'ARCHIVED_PROJECT',
  DATASET_CONNECTING: 'DATASET_CONNECTING',
  DATASET_OFFLINE: 'DATASET_OFFLINE',
  LOCAL_TASK_RUNNING: 'LOCAL_TASK_RUNNING',
  MODEL_INFERENCE_USAGE_LIMIT_REACHED: 'MODEL_INFERENCE_USAGE_LIMIT_REACHED',
  EHR_CONNECTION_REQUIRED: 'EHR_CONNECTION_REQUIRED',
  DATASET_BUSY: 'DATASET_BUSY',
  DATASET_NOT_HEALTHY: 'DATASET_NOT_HEALTHY',
  V9_ON_DEMAND_RUNS_DISABLED: 'V9_ON_DEMAND_RUNS_DISABLED',
} as const;
export type RunDisabledReason = (typeof RunDisabledReason)[keyof typeof RunDisabledReason];

const LIMIT = 'You have reached the limit of model inference usage';
const EHR =
  'This task requires an EHR connection but the owner of the dataset you have selected does not have an active connection. Please contact the owner of the dataset';
const UNHEALTHY = 'The dataset you have selected is unable to access the data, please contact the owner of the dataset to resolve the issue.';

export const RUN_DISABLED_TEXTS: Record<RunDisabledReason, { run?: string; schedule?: string }> = {
  NO_DATASET_SELECTED: { run: 'Please select a dataset', schedule: 'Please select a dataset' },
  ORCHESTRATOR_CONNECTING: {
    run: 'Connecting to the orchestrator. You will be able to run a task once the connection is established.',
  },
  NO_DATASETS_LINKED: { run: 'Please link a dataset to run a task', schedule: 'Please link a dataset to schedule this task' },
  TASK_NOT_CONFIGURED: { run: 'Please set all task parameters', schedule: 'Please set all task parameters before scheduling this task' },
  NOT_AUTHORIZED_TO_RUN_TASK_ON_OTHER_USERS_PODS: {
    run: "You are not authorized to run this task on other user's datasets",
    schedule: "You are not authorized to schedule this task on other user's datasets",
  },
  NOT_AUTHORIZED_TO_RUN_TASK: { run: 'You are not authorized to run this task', schedule: 'You are not authorized to schedule this task' },
  MODEL_USAGE_APPROVAL_PENDING: {
    run: 'Running this task is disabled because one or more models required for this task are pending usage approval or declined',
    schedule: 'Scheduling this task is disabled because one or more models required for this task are pending usage approval or declined',
  },
  ARCHIVED_PROJECT: {
    run: 'Running this task is disabled because the project is archived',
    schedule: 'Scheduling this task is disabled because the project is archived',
  },
  DATASET_CONNECTING: { run: "Dataset connecting. You can't run a task until the process has completed" },
  DATASET_OFFLINE: { run: 'The dataset you have selected is offline' },
  LOCAL_TASK_RUNNING: { run: 'A task is currently running. Please wait for it to finish before starting a new task run.' },
  MODEL_INFERENCE_USAGE_LIMIT_REACHED: { run: LIMIT, schedule: LIMIT },
  EHR_CONNECTION_REQUIRED: { run: EHR, schedule: EHR },
  DATASET_BUSY: { run: 'The dataset you have selected is currently at capacity and unable to accept new tasks' },
  DATASET_NOT_HEALTHY: { run: UNHEALTHY, schedule: UNHEALTHY },
  V9_ON_DEMAND_RUNS_DISABLED: {
    run: 'Task runs are not currently available for this task',
    schedule: 'Scheduled runs are not currently available for this task',
  },
};

export interface RunDisabledState {
  runTaskDisabled: boolean;
  scheduleRunDisabled: boolean;
  runTaskDisabledReason?: string;
  scheduleRunDisabledReason?: string;
}

export class RunDisabledReasons {
  readonly reasons: RunDisabledReason[] = [];
  private readonly runTexts: string[] = [];
  private readonly scheduleTexts: string[] = [];
  private withoutReason = false;

  addRunTaskDisabledReason(reason: RunDisabledReason): this {
    this.reasons.push(reason);
    const { run, schedule } = RUN_DISABLED_TEXTS[reason];
    if (run) this.runTexts.push(run);
    if (schedule) this.scheduleTexts.push(schedule);
    return this;
  }

  setDisabledWithoutReason(): this {
    this.withoutReason = true;
    return this;
  }

  get runTaskDisabled(): boolean {
    return this.withoutReason || this.runTexts.length > 0;
  }

  get scheduleRunDisabled(): boolean {
    return this.withoutReason || this.scheduleTexts.length > 0;
  }

  getState(): RunDisabledState {
    return {
      runTaskDisabled: this.runTaskDisabled,
      scheduleRunDisabled: this.scheduleRunDisabled,
      runTaskDisabledReason: this.runTexts[0],
      scheduleRunDisabledReason: this.scheduleTexts[0],
    };
  }
}

/** A selected dataset as the checks see it. */
export interface SelectedDatasetFacts {
  ownerUsername?: string;
  /** Its status from the local pod. */
  localStatus?: DatasetStatus;
  isEhrConnected?: boolean;
  isDatasourceHealthy?: boolean;
}

export interface DisabledReasonInput {
  /** Reconnecting to the orchestrator gave up after its retries. */
  orchestratorDisconnectedAfterMaxRetries: boolean;
  linkedDatasetsCount: number;
  taskConfigured: boolean;
  selectedDatasets: SelectedDatasetFacts[];
  username?: string;
  role?: string;
  rolesCanRunTasks?: readonly string[];
  rolesCanRunTasksOnOwnPods?: readonly string[];
  modelsUsageApprovalPending: boolean;
  archived: boolean;
  isDraft: boolean;
  podDataLoading: boolean;
  localTaskRunning: boolean;
  /** Unset while unknown: only an exact false disables. */
  hasRemainingModelInferenceUsage?: boolean;
  federatedForm: boolean;
  enableV9OnDemandTaskRuns: boolean;
  requiresEhr: boolean;
}

export function runDisabledReasons(input: DisabledReasonInput): RunDisabledReasons {
  const reasons = new RunDisabledReasons();
  const add = (reason: RunDisabledReason) => reasons.addRunTaskDisabledReason(reason);
  const selected = input.selectedDatasets;
  const role = input.role ?? '';

  if (input.orchestratorDisconnectedAfterMaxRetries) add('ORCHESTRATOR_CONNECTING');
  if (input.linkedDatasetsCount === 0) add('NO_DATASETS_LINKED');
  if (!input.taskConfigured) add('TASK_NOT_CONFIGURED');
  if (selected.length === 0) add('NO_DATASET_SELECTED');
  else {
    const others = selected.some((dataset) => dataset.ownerUsername !== input.username);
    const own = selected.some((dataset) => dataset.ownerUsername === input.username);
    if (others && !(input.rolesCanRunTasks ?? []).includes(role)) add('NOT_AUTHORIZED_TO_RUN_TASK_ON_OTHER_USERS_PODS');
    if (own && !(input.rolesCanRunTasksOnOwnPods ?? []).includes(role)) add('NOT_AUTHORIZED_TO_RUN_TASK');
  }
  if (input.modelsUsageApprovalPending) add('MODEL_USAGE_APPROVAL_PENDING');
  if (input.archived) add('ARCHIVED_PROJECT');
  if (!input.isDraft) reasons.setDisabledWithoutReason();
  if (input.podDataLoading) add('DATASET_CONNECTING');
  if (selected.some((dataset) => dataset.localStatus === 'offline')) add('DATASET_OFFLINE');
  if (input.localTaskRunning) add('LOCAL_TASK_RUNNING');
  if (input.hasRemainingModelInferenceUsage === false) add('MODEL_INFERENCE_USAGE_LIMIT_REACHED');
  if (input.federatedForm && !input.enableV9OnDemandTaskRuns) add('V9_ON_DEMAND_RUNS_DISABLED');
  if (input.requiresEhr && selected.some((dataset) => dataset.isEhrConnected === false)) add('EHR_CONNECTION_REQUIRED');
  if (selected.some((dataset) => dataset.localStatus === 'busy')) add('DATASET_BUSY');
  if (selected.some((dataset) => dataset.isDatasourceHealthy === false)) add('DATASET_NOT_HEALTHY');
  return reasons;
}
