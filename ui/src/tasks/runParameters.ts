// The parameters of each run the user started, kept in browser local storage under
// `_corvanta_taskRuns_<username>`: project id → task id → entry. A run just started is kept under
// "inProgress" until its real id is known.
import { isPlainObject, type JsonObject } from './taskDefinition';

export const IN_PROGRESS_TASK_ID = 'inProgress';
export const runParametersKey = (username: string) => `_corvanta_taskRuns_${username}`;

export interface RunParameters {
  templateVariables?: Record<string, unknown>;
  results?: unknown;
  name?: string;
  podIdentifiers?: string[];
  scheduleId?: string;
  createdAt?: string;
  datasetFilters?: Record<string, unknown>;
}

export interface SaveRunParameters {
  username: string;
  projectId: string;
  taskId: string;
  templateVariables?: Record<string, unknown>;
  taskResult?: unknown;
  taskName?: string;
  podIdentifiers?: string[];
  scheduleId?: string;
  createdAt?: string;
  datasetFilters?: Record<string, unknown>;
}

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>;
const storage = (): Storage => window.localStorage;

// Keys that would reach an object's prototype instead of its own members.
const UNSAFE_KEYS = new Set(['__proto__', 'constructor', 'prototype']);

/** Merges `source` into `target` member by member; undefined members leave the target's. */
export function deepMerge(target: JsonObject, source: JsonObject): JsonObject {
  for (const [key, value] of Object.entries(source)) {
    if (UNSAFE_KEYS.has(key) || value === undefined) continue;
    const current = target[key];
    target[key] = isPlainObject(value) && isPlainObject(current) ? deepMerge(current, value) : structuredClone(value);
  }
  return target;
}

function readAll(username: string, store: Storage): JsonObject {
  try {
    const parsed: unknown = JSON.parse(store.getItem(runParametersKey(username)) ?? '{}');
    return isPlainObject(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function saveLocalTaskRunStorageTemplateVariables(entry: SaveRunParameters, store: Storage = storage()): void {
  const { username, projectId, taskId } = entry;
  if (UNSAFE_KEYS.has(projectId) || UNSAFE_KEYS.has(taskId)) return;
  const all = readAll(username, store);
  const update: RunParameters = {
    templateVariables: entry.templateVariables,
    results: entry.taskResult,
    name: entry.taskName,
    podIdentifiers: entry.podIdentifiers,
    scheduleId: entry.scheduleId,
    createdAt: entry.createdAt,
    datasetFilters: entry.datasetFilters,
  };
  deepMerge(all, { [projectId]: { [taskId]: update } });
  const saved = (all[projectId] as JsonObject)[taskId] as JsonObject;
  // These three are the run's own values, never merged with an older entry's.
  for (const key of ['templateVariables', 'datasetFilters', 'podIdentifiers'] as const) {
    if (update[key] === undefined) delete saved[key];
    else saved[key] = structuredClone(update[key]);
  }
  store.setItem(runParametersKey(username), JSON.stringify(all));
}

/** The entry of a run; entries of older versions name their one dataset in `dataset`. */
export function getLocalStorageTemplateVariablesFromTask(
  { username, projectId, taskId }: { username: string; projectId: string; taskId: string },
  store: Storage = storage(),
): RunParameters | undefined {
  const project = readAll(username, store)[projectId];
  const entry = isPlainObject(project) && Object.hasOwn(project, taskId) ? project[taskId] : undefined;
  if (!isPlainObject(entry)) return undefined;
  const { dataset, ...rest } = entry;
  let podIdentifiers = rest.podIdentifiers as string[] | undefined;
  if (podIdentifiers === undefined && isPlainObject(dataset) && dataset.podOwner && dataset.name) {
    podIdentifiers = [`${String(dataset.podOwner)}/${String(dataset.name)}`];
  }
  return { ...(rest as RunParameters), ...(podIdentifiers !== undefined ? { podIdentifiers } : {}) };
}

export function getLocalStorageTemplateVariableFromTask(
  { username, projectId, templateVariable, taskId }: { username: string; projectId: string; templateVariable: string; taskId: string },
  store: Storage = storage(),
): unknown {
  const variables = getLocalStorageTemplateVariablesFromTask({ username, projectId, taskId }, store)?.templateVariables;
  return isPlainObject(variables) && Object.hasOwn(variables, templateVariable) ? variables[templateVariable] : undefined;
}
