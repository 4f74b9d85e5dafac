// Starting a task run: on the local orchestrator through the channel's "modeller" event, or on the
// hub for federated definitions. The steps take everything they touch as parameters, so the hook
// (useTaskRunStarter) and tests give them the real or the stand-in parts.
import { isHubFailure } from '../api/request';
import { OrchestratorSocketEvent, type OrchestratorChannel } from '../orchestrator/connectionContext';
import { appLog, errorText } from '../telemetry/logger';
import type { HubCaller } from './hub';
import { getPrimaryResultsDirectory, taskResultsDirectory } from './resultsFolders';
import { IN_PROGRESS_TASK_ID, saveLocalTaskRunStorageTemplateVariables } from './runParameters';
import {
  buildTaskRequest,
  currentDefinition,
  filtersToObject,
  isFederatedForm,
  isPlainObject,
  parsePodIdentifier,
  type DatasetFilter,
  type TaskDefinition,
  type TaskDefinitionList,
} from './taskDefinition';
import type { TaskStatus, TaskStatusEvent } from './taskStatus';
import { substituteTemplateVariables } from './templateVariables';

/** What a run start needs of the local pod. */
export interface LocalPodAccess {
  /** Names of the datasets in the signed-in user's local pod configuration. */
  localDatasetNames: readonly string[];
  localPodError?: string;
  ensureLocalPodIsRunning(): Promise<unknown>;
}

export interface StartTaskArgs {
  podIdentifiers: string[];
  projectId: string;
  projectName?: string;
  taskDefinitions?: TaskDefinitionList | null;
  templateVariables?: Record<string, unknown> | null;
  datasetFilters?: DatasetFilter[] | null;
  taskName: string;
  scheduleId?: string;
}

export interface StartResponse {
  success: true;
}

export interface TaskStartDeps {
  taskStatus: TaskStatus;
  resetTaskEvents(): void;
  dispatchTaskStatus(event: TaskStatusEvent): void;
  channel: OrchestratorChannel;
  hub: HubCaller;
  username?: string;
  sub?: string;
  token?: string;
  tokenExpiry?: Date;
  localPod: LocalPodAccess;
  /** The feature flag `enablePersistTaskRunMetadata`. */
  persistTaskRunMetadata: boolean;
  showErrorNotice(text: string): void;
  setLoading(loading: boolean): void;
  setError(error: string | undefined): void;
  setResponse(response: StartResponse | undefined): void;
  notificationPermission: { isPermissionGranted(): Promise<boolean>; requestPermission(): Promise<unknown> };
  resolveResource(path: string): Promise<string>;
  now?: () => Date;
}

const START_FAILED = 'Could not start task';

/** A start that cannot go on: its text becomes the request's error and the run shows as failed. */
class StartFailure extends Error {}

function hasLocalDataset(podIdentifiers: string[], username: string | undefined, names: readonly string[]): boolean {
  return podIdentifiers.some((identifier) => {
    try {
      const { podNamespace, podName } = parsePodIdentifier(identifier);
      return podNamespace === username && names.includes(podName);
    } catch {
      return false;
    }
  });
}

/** The definition to run: template variables applied when the template declares some and values were given. */
export function definitionWithVariables(definition: TaskDefinition, given: Record<string, unknown> | null | undefined): TaskDefinition {
  const template = isPlainObject(definition.template) ? definition.template : undefined;
  if (!template) return definition;
  const names = Object.keys(template).filter((name) => name !== 'task_filters');
  if (names.length > 0 && isPlainObject(given)) {
    const kept = Object.fromEntries(Object.entries(given).filter(([name]) => Object.hasOwn(template, name)));
    const extra = Object.keys(given).filter((name) => name !== 'task_filters' && !Object.hasOwn(template, name));
    const missing = names.filter((name) => !Object.hasOwn(given, name));
    if (extra.length > 0 || missing.length > 0) {
      appLog.warn(
        `Template variable mismatch detected. Extra keys (ignored): ${JSON.stringify(extra)}, Missing keys (will use defaults): ${JSON.stringify(missing)}`,
      );
    }
    const { task_filters: _filters, ...declared } = template;
    return substituteTemplateVariables({ ...definition, template: declared }, kept);
  }
  appLog.warn('Got template definition in the task but no template variables were provided');
  const { template: _template, ...rest } = definition;
  return rest;
}

export async function startTask(args: StartTaskArgs, deps: TaskStartDeps): Promise<StartResponse | undefined> {
  const { podIdentifiers, projectId, projectName, taskDefinitions, templateVariables, taskName, scheduleId } = args;
  const datasetFilters = args.datasetFilters ?? [];
  const now = deps.now ?? (() => new Date());

  if (deps.taskStatus.status === 'running') {
    const line = `Could not start ${scheduleId ? 'scheduled ' : ''}task ${taskName}, as there is a different task already running.`;
    appLog.warn(line);
    deps.showErrorNotice(line);
    return undefined;
  }

  try {
    deps.resetTaskEvents();
    try {
      if (!(await deps.notificationPermission.isPermissionGranted())) await deps.notificationPermission.requestPermission();
    } catch (error) {
      appLog.warn(`Could not ask for the notification permission: ${errorText(error)}`);
    }
    deps.setLoading(true);
    deps.setError(undefined);

    const local = hasLocalDataset(podIdentifiers, deps.username, deps.localPod.localDatasetNames);
    if (local) {
      appLog.info(`Dataset is local - Ensuring local pod is running for ${podIdentifiers.join(', ')}`);
      await deps.localPod.ensureLocalPodIsRunning();
    }

    await deps.resolveResource('python');
    const resultsFolder = await taskResultsDirectory(projectId);
    const primaryFolder = await getPrimaryResultsDirectory(projectId, projectName, deps.sub);

    if (!taskDefinitions) throw new StartFailure(`could not fetch task definition for project: ${projectId}`);
    const definition = currentDefinition(taskDefinitions);

    if (definition && isFederatedForm(definition)) {
      let failure: string | undefined;
      let answer: Awaited<ReturnType<HubCaller>> | undefined;
      try {
        answer = await deps.hub<{ published?: number; taskIds?: string[] }>('POST', `/api/projects/${encodeURIComponent(projectId)}/run`, {
          podIdentifiers,
          templateVariables: templateVariables ?? undefined,
          datasetFilters,
        });
        if (isHubFailure(answer.data)) failure = answer.data.errorMessage;
        else if (!answer.ok) failure = `HTTP ${answer.status}`;
      } catch (error) {
        failure = errorText(error);
      }
      if (failure !== undefined || !answer) {
        appLog.error(`Could not start v9 task run: ${failure ?? ''}`);
        deps.setError(failure || START_FAILED);
        return undefined;
      }
      const data = answer.data as { published?: number; taskIds?: string[] } | undefined;
      const ids = Array.isArray(data?.taskIds) ? data.taskIds : [];
      appLog.debug(`Started ${data?.published ?? 0} v9 task run(s)${ids.length > 0 ? `: ${ids.join(', ')}` : ''}`);
      deps.setResponse({ success: true });
      return { success: true };
    }

    const podError = deps.localPod.localPodError;
    if (podError) {
      appLog.error(`Could not emit start task because of a pod error: ${podError}`);
      throw new StartFailure(podError, { cause: 'logged' });
    }
    if (!resultsFolder || !primaryFolder || !deps.token || !deps.tokenExpiry || !deps.username) {
      appLog.error('Could not emit start task');
      throw new StartFailure(START_FAILED, { cause: 'logged' });
    }

    if (!definition) {
      appLog.error("Could not emit start task as this project doesn't have a task to run");
      throw new StartFailure("This project doesn't have a task to run", { cause: 'logged' });
    }
    appLog.debug('Using stored task definition to launch modeller');
    const runnable = definitionWithVariables(definition, templateVariables);

    const request = buildTaskRequest(runnable, projectId, podIdentifiers, local, deps.username, primaryFolder, datasetFilters);
    appLog.debug(`Emit start task with config: ${JSON.stringify(request, null, 2)}`);
    const filters = datasetFilters.length > 0 ? filtersToObject(datasetFilters) : undefined;
    saveLocalTaskRunStorageTemplateVariables({
      username: deps.username,
      projectId,
      taskId: IN_PROGRESS_TASK_ID,
      taskName,
      templateVariables: templateVariables ?? undefined,
      scheduleId,
      createdAt: now().toISOString(),
      podIdentifiers,
      datasetFilters: filters,
    });
    const modellerArgs: unknown[] = [request, projectId, deps.token, deps.tokenExpiry.toISOString()];
    if (deps.persistTaskRunMetadata) modellerArgs.push({ templateVariables: templateVariables ?? undefined, datasetFilters: filters });
    // The channel refuses to send to a peer that has not proved to be this application's orchestrator.
    if (!deps.channel.emit(OrchestratorSocketEvent.Modeller, ...modellerArgs)) {
      throw new StartFailure('Could not start task: the orchestrator is not connected');
    }
    deps.setResponse({ success: true });
    return { success: true };
  } catch (error) {
    const message = errorText(error);
    if (!(error instanceof StartFailure && error.cause === 'logged')) appLog.error(message);
    deps.setError(message);
    deps.dispatchTaskStatus({ task_complete: false, in_progress: false, success: false, error: message });
    return undefined;
  } finally {
    deps.setLoading(false);
  }
}
