// The interface's view of the orchestrator's local HTTP interface: one request per operation
// through the proxied fetch, no time-outs and no retries (callers that poll or retry do it
// themselves), each answer turned into the small record the callers branch on.
import { proxiedFetch, type Fetcher } from '../api/proxiedFetch';
import { appLog, errorText, logger } from '../telemetry/logger';
import { checkHealthResponse, type OrchestratorHealthResponse } from './health';

export type { OrchestratorHealthResponse } from './health';

export const PodState = { NOT_RUNNING: 0, STARTING: 1, READY: 2 } as const;
export type PodState = (typeof PodState)[keyof typeof PodState];

export type OrchestratorReadiness =
  | { status: 'starting'; reason?: string }
  | { status: 'ready'; version?: string }
  | { status: 'migrating' }
  | { status: 'error'; error: string };

export type ConfigChangeOutcome =
  | { state: 'reloading' }
  | { state: 'sdk_not_running' }
  | { state: 'failed'; statusCode: number; error?: string }
  | { state: 'reloaded'; unresolvedDatasources: string[] }
  | { state: 'unchanged'; unresolvedDatasources: string[] };

export interface PodStatus {
  message: string;
  state: PodState;
}

/** The orchestrator's JSON body with the HTTP status added. */
export type PlainResult = Record<string, unknown> & { success?: boolean; error?: string; statusCode?: number };

export interface CompatibilityResult {
  success: boolean;
  compatibility?: 'COMPATIBLE' | 'WARNING' | 'INCOMPATIBLE' | 'ERROR';
  msgs?: string[];
  error?: string;
  [more: string]: unknown;
}

export interface TaskDefinitionEntry {
  definition?: Record<string, unknown> | null;
  [more: string]: unknown;
}

/** Builds the task request for one local dataset of a project (the project pages provide it). */
export type TaskRequestBuilder = (args: {
  definition: Record<string, unknown>;
  datasetName: string;
  projectId: string;
}) => { task?: { data_structure?: unknown } } | null | undefined;

export interface ReportRequest {
  projectId: string;
  to_merge_root_folder: string;
  report_output_path: string;
  username: string;
  token: string;
  expiry: string;
  enable_anonymized_tracker_upload: boolean;
}

export interface OrchestratorClientOptions {
  /** The orchestrator's base address (the web settings' `orchestratorUrl`). */
  baseUrl: string;
  fetcher?: Fetcher;
  buildTaskRequest: TaskRequestBuilder;
  /** Where the installation id is cached (browser local storage by default). */
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
}

export const INSTALLATION_UUID_KEY = 'installationUuid';
export const SDK_LOAD_FAILED = 'The orchestrator could not load the Corvanta SDK';
export const REPORT_OUTPUT_FILENAME = 'Patient_tracker.xlsx';
export const TEMPLATE_SKIP_MESSAGE =
  "The project task contains configurable parameters within its data structure configuration so compatibility can't be checked at this time.";

const TEMPLATE_VARIABLE = /\{\{[A-Za-z0-9 \t_-]+\}\}/;
const JSON_HEADERS = { 'Content-Type': 'application/json' };

async function readJson(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text()) as unknown;
  } catch {
    return undefined;
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** Every text inside `value`, at any depth, that holds a template variable. */
export function templateTexts(value: unknown, found: string[] = []): string[] {
  if (typeof value === 'string') {
    if (TEMPLATE_VARIABLE.test(value)) found.push(value);
  } else if (Array.isArray(value)) {
    for (const item of value) templateTexts(item, found);
  } else if (isRecord(value)) {
    for (const item of Object.values(value)) templateTexts(item, found);
  }
  return found;
}

/** The outcome of a pod-changing call that may reload the pod, from its status and body. */
export function configChangeOutcome(status: number, body: unknown): ConfigChangeOutcome {
  if (status === 202) return { state: 'reloading' };
  const record = isRecord(body) ? body : undefined;
  if (status === 404 && record?.success === false) return { state: 'sdk_not_running' };
  if (status < 200 || status > 299 || !record || record.success === false) {
    const error = typeof record?.error === 'string' ? record.error : undefined;
    return { state: 'failed', statusCode: status, ...(error !== undefined ? { error } : {}) };
  }
  if (record.pod_running === false) return { state: 'sdk_not_running' };
  const unresolved = Array.isArray(record.unresolved_datasources) ? (record.unresolved_datasources as string[]) : [];
  return { state: record.reloaded === true ? 'reloaded' : 'unchanged', unresolvedDatasources: unresolved };
}

export class OrchestratorClient {
  private readonly baseUrl: string;
  private readonly fetcher: Fetcher;
  private readonly buildTaskRequest: TaskRequestBuilder;
  private readonly storage: Pick<Storage, 'getItem' | 'setItem'>;

  constructor(options: OrchestratorClientOptions) {
    this.baseUrl = options.baseUrl.replace(/\/+$/, '');
    this.fetcher = options.fetcher ?? proxiedFetch;
    this.buildTaskRequest = options.buildTaskRequest;
    this.storage = options.storage ?? window.localStorage;
  }

  private send(path: string, method?: 'POST' | 'PUT' | 'GET', body?: unknown): Promise<Response> {
    const url = `${this.baseUrl}${path}`;
    if (method === undefined) return this.fetcher(url);
    return this.fetcher(url, {
      method,
      headers: JSON_HEADERS,
      ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
    });
  }

  /** One request whose JSON body is answered with its status; no answer or no JSON gives `failure`. */
  private async plain(
    path: string,
    method: 'POST' | 'PUT' | 'GET',
    body: unknown,
    failure: string,
    { withStatus = true, answered = (result: PlainResult) => result } = {},
  ): Promise<PlainResult> {
    try {
      const response = await this.send(path, method, body);
      const parsed = await readJson(response);
      if (!isRecord(parsed)) throw new Error(`${method} ${path} answered ${response.status} without a JSON body`);
      return answered({ ...parsed, statusCode: response.status });
    } catch (error) {
      console.error(failure, error);
      return { success: false, error: failure, ...(withStatus ? { statusCode: 500 } : {}) };
    }
  }

  async getOrchestratorHealth(): Promise<OrchestratorHealthResponse> {
    const response = await this.send('/health');
    if (!response.ok) throw new Error(`Orchestrator health request failed with status ${response.status}`);
    const checked = checkHealthResponse(await readJson(response));
    if (!checked.ok) {
      logger.error(`Unexpected OrchestratorHealthResponse format: ${checked.issues}`);
      throw new Error('Unexpected OrchestratorHealthResponse format');
    }
    return checked.value;
  }

  async probeOrchestratorReadiness(): Promise<OrchestratorReadiness> {
    let response: Response;
    try {
      response = await this.send('/health');
    } catch (error) {
      return { status: 'starting', reason: errorText(error) };
    }
    const body = await readJson(response);
    const record = isRecord(body) ? body : {};
    if (response.status !== 503) {
      const version = typeof record.orchestrator_version === 'string' ? record.orchestrator_version : undefined;
      return version !== undefined ? { status: 'ready', version } : { status: 'ready' };
    }
    if (record.status === 'error') {
      return { status: 'error', error: typeof record.error === 'string' && record.error ? record.error : SDK_LOAD_FAILED };
    }
    if (record.status === 'migrating') return { status: 'migrating' };
    return { status: 'starting' };
  }

  async getInstallationUuid(): Promise<string | undefined> {
    const stored = this.storage.getItem(INSTALLATION_UUID_KEY);
    if (stored !== null) {
      try {
        const id = JSON.parse(stored) as unknown;
        if (typeof id === 'string') return id;
      } catch {
        // not ours: fetched again below
      }
    }
    try {
      const health = await this.getOrchestratorHealth();
      this.storage.setItem(INSTALLATION_UUID_KEY, JSON.stringify(health.installation_uuid));
      return health.installation_uuid;
    } catch (error) {
      console.error('Could not get installationUuid', error);
      return undefined;
    }
  }

  async getPodStatus(): Promise<PodStatus> {
    const response = await this.send('/pod/status', 'GET');
    const body = JSON.parse(await response.text()) as Record<string, unknown>;
    const state = !body.isRunning ? PodState.NOT_RUNNING : body.ready ? PodState.READY : PodState.STARTING;
    return { message: body.status as string, state };
  }

  async stopPod(): Promise<unknown> {
    const response = await this.send('/pod/stop', 'POST');
    return JSON.parse(await response.text()) as unknown;
  }

  updatePodConfig(config: unknown): Promise<PlainResult> {
    return this.plain('/pod/config', 'PUT', config, 'Error occurred whilst updating pod config.', {
      answered: (result) => {
        const status = result.statusCode ?? 0;
        return { ...result, success: status >= 200 && status <= 299 && result.restart_required !== true };
      },
    });
  }

  private async reloadCall(path: string, method: 'PUT' | 'POST', body: unknown, activity: string): Promise<ConfigChangeOutcome> {
    try {
      const response = await this.send(path, method, body);
      return configChangeOutcome(response.status, await readJson(response));
    } catch (error) {
      console.error(error);
      return { state: 'failed', statusCode: 500, error: `Error occurred whilst ${activity}.` };
    }
  }

  updateDeviceLocalArgs(args: Record<string, unknown>): Promise<ConfigChangeOutcome> {
    return this.reloadCall('/pod/device-local-args', 'PUT', args, 'updating the device-local args of datasets');
  }

  refreshDatasetsFromHub(force = false): Promise<ConfigChangeOutcome> {
    return this.reloadCall('/pod/hub-refresh', 'POST', { force }, 'refreshing datasets from the Hub');
  }

  clearDatasetCache(datasetName: string): Promise<PlainResult> {
    return this.plain('/pod/clear-dataset-cache', 'POST', { dataset_name: datasetName }, 'Error occurred whilst clearing dataset cache.');
  }

  refreshEhrData(): Promise<PlainResult> {
    return this.plain('/pod/refresh-ehr-data', 'POST', undefined, 'Error occurred whilst requesting an EHR data refresh.');
  }

  getEhrRefreshStatus(): Promise<PlainResult> {
    return this.plain('/pod/ehr-refresh-status', 'GET', undefined, 'Error occurred whilst fetching the EHR data refresh status.');
  }

  cancelTaskRun(): Promise<PlainResult> {
    return this.plain('/modeller/cancel', 'POST', undefined, 'Error occurred whilst cancelling the task run.');
  }

  startCompute(config: unknown, accessToken: string, expiry: Date, deviceLocalArgs?: Record<string, unknown>): Promise<PlainResult> {
    const body = {
      config,
      access_token: accessToken,
      expiry: expiry.toISOString(),
      ...(deviceLocalArgs !== undefined ? { device_local_args: deviceLocalArgs } : {}),
    };
    return this.plain('/compute/start', 'POST', body, 'Error occurred whilst starting dataset.', { withStatus: false });
  }

  generateReport(request: ReportRequest): Promise<PlainResult> {
    const body = {
      projectId: request.projectId,
      to_merge_root_folder: request.to_merge_root_folder,
      report_output_path: request.report_output_path,
      report_output_filename: REPORT_OUTPUT_FILENAME,
      username: request.username,
      token: request.token,
      expiry: request.expiry,
      enable_anonymized_tracker_upload: request.enable_anonymized_tracker_upload,
    };
    return this.plain('/generateReport', 'POST', body, 'Error occurred while generating report.');
  }

  /** The data structure the compatibility check sends for a project's task, if it has one. */
  taskDataStructure(definition: Record<string, unknown>, datasetName: string, projectId: string): unknown {
    if ('federation' in definition && !('task' in definition)) return definition.data_structure ?? undefined;
    return this.buildTaskRequest({ definition, datasetName, projectId })?.task?.data_structure ?? undefined;
  }

  async checkCompatibility(
    datasetName: string,
    projectId: string,
    taskDefinitions: TaskDefinitionEntry[] | null | undefined,
  ): Promise<CompatibilityResult> {
    const definition = taskDefinitions?.[taskDefinitions.length - 1]?.definition;
    if (!taskDefinitions || !isRecord(definition)) return { success: false, error: 'No task found' };
    const taskDataStructure = this.taskDataStructure(definition, datasetName, projectId);
    if (taskDataStructure !== undefined) {
      const templates = templateTexts(taskDataStructure);
      if (templates.length) {
        appLog.debug(
          `Will skip schema compatibility call because found the following template variables in data_structure: ${templates.join(', ')}`,
        );
        return { success: true, compatibility: 'WARNING', msgs: [TEMPLATE_SKIP_MESSAGE] };
      }
    }
    const response = await this.send('/compatibility', 'POST', {
      datasetName,
      ...(taskDataStructure !== undefined ? { taskDataStructure } : {}),
    });
    return JSON.parse(await response.text()) as CompatibilityResult;
  }
}
