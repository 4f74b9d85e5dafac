// Task definitions as the hub keeps them, dataset identifiers, dataset filters, and the task
// request the orchestrator runs. Pure: no React, no plugins.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = Record<string, unknown>;
export type TaskDefinition = JsonObject;

export const isPlainObject = (value: unknown): value is JsonObject =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const taskOf = (definition: TaskDefinition | null | undefined): JsonObject | undefined =>
  definition && isPlainObject(definition.task) ? definition.task : undefined;

/** The federated form: a `federation` member and no `task` member. */
export function isFederatedForm(definition: TaskDefinition | null | undefined): boolean {
  return isPlainObject(definition) && 'federation' in definition && !('task' in definition);
}

export function dataStructureOf(definition: TaskDefinition | null | undefined): unknown {
  if (!isPlainObject(definition)) return undefined;
  return isFederatedForm(definition) ? definition.data_structure : taskOf(definition)?.data_structure;
}

export function protocolNameOf(definition: TaskDefinition | null | undefined): string | undefined {
  if (isFederatedForm(definition)) return undefined;
  const protocol = taskOf(definition)?.protocol;
  return isPlainObject(protocol) && typeof protocol.name === 'string' ? protocol.name : undefined;
}

export function requiresEhr(definition: TaskDefinition | null | undefined): boolean {
  return !isFederatedForm(definition) && taskOf(definition)?.requires_ehr_connection === true;
}

export class InvalidPodIdentifierError extends Error {
  constructor(identifier: string) {
    super(`Pod identifier '${identifier}' must fully qualified in format '<username>/<podname>'`);
    this.name = 'InvalidPodIdentifierError';
  }
}

/** `<owner username>/<dataset name>`. */
export function parsePodIdentifier(identifier: string): { podNamespace: string; podName: string } {
  const parts = identifier.split('/');
  if (parts.length !== 2) throw new InvalidPodIdentifierError(identifier);
  return { podNamespace: parts[0]!, podName: parts[1]! };
}

export interface DatasetFilter {
  filter_type?: string;
  value?: unknown;
}

export function filtersToObject(filters: readonly DatasetFilter[] | null | undefined): Record<string, unknown> {
  const object: Record<string, unknown> = {};
  for (const filter of filters ?? []) {
    if (filter && filter.filter_type && filter.value !== undefined) object[filter.filter_type] = filter.value;
  }
  return object;
}

export function objectToFilters(object: Record<string, unknown> | null | undefined): DatasetFilter[] {
  return Object.entries(object ?? {})
    .filter(([key, value]) => key !== undefined && value !== undefined)
    .map(([filter_type, value]) => ({ filter_type, value }));
}

/** The hub's task-definition list: the task to run is the last entry's definition. */
export interface TaskDefinitionList {
  results?: { definition?: TaskDefinition | null }[];
}

export function currentDefinition(list: TaskDefinitionList | null | undefined): TaskDefinition | undefined {
  const results = list?.results;
  if (!Array.isArray(results) || results.length === 0) return undefined;
  const definition = results[results.length - 1]?.definition;
  return isPlainObject(definition) ? definition : undefined;
}

export class TaskRequestError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TaskRequestError';
  }
}

const SQL_QUERY = 'corvanta.SqlQuery';
const PRIVATE_SQL_QUERY = 'corvanta.PrivateSqlQuery';
// " FROM `<name>`" in any case: the opening part is kept as written, the name and its closing
// backquote are replaced.
const FROM_TABLE = / from `[A-Za-z0-9/-]+`/i;

function datasetNameOf(identifier: string): string {
  try {
    return parsePodIdentifier(identifier).podName;
  } catch {
    return identifier;
  }
}

function rewriteQuery(algorithm: unknown, datasetName: string): void {
  if (!isPlainObject(algorithm) || !isPlainObject(algorithm.arguments)) return;
  const query = algorithm.arguments.query;
  if (typeof query !== 'string') return;
  let table: string;
  if (algorithm.name === SQL_QUERY) table = `${datasetName}\``;
  else if (algorithm.name === PRIVATE_SQL_QUERY) table = `${datasetName}\`.\`${datasetName}\``;
  else return;
  const match = FROM_TABLE.exec(query);
  if (!match) return;
  // A backquote in the name would end the quoted table name early and let the name's rest
  // become part of the query.
  if (datasetName.includes('`')) {
    throw new TaskRequestError(`The dataset name '${datasetName}' holds a backquote, so it cannot be named in the task's query`);
  }
  const opening = match[0].slice(0, match[0].indexOf('`') + 1);
  algorithm.arguments.query = query.slice(0, match.index) + opening + table + query.slice(match.index + match[0].length);
}

/**
 * The task request for a task-form definition: the definition's copy with the datasets, the
 * modeller, the project, the results folder and the filters filled in.
 */
export function buildTaskRequest(
  definition: TaskDefinition,
  projectId: string | undefined,
  podIdentifiers: string[],
  hasLocalDataset: boolean,
  username?: string,
  primaryResultsPath?: string,
  datasetFilters?: DatasetFilter[],
): JsonObject {
  const request = structuredClone(definition) as JsonObject;
  request.pods = { identifiers: podIdentifiers };
  const task = taskOf(request);
  const single = podIdentifiers.length === 1;

  if (single && task) {
    const datasetName = datasetNameOf(podIdentifiers[0]!);
    const structure = task.data_structure;
    if (isPlainObject(structure) && isPlainObject(structure.table_config) && structure.table_config.table != null) {
      structure.table_config.table = datasetName;
    }
    const algorithms = Array.isArray(task.algorithm) ? task.algorithm : [task.algorithm];
    for (const algorithm of algorithms) rewriteQuery(algorithm, datasetName);
  }

  if (username) request.modeller = { username, identity_verification_method: 'key-based' };
  if (projectId) request.project_id = projectId;
  if (task && primaryResultsPath) task.primary_results_path = primaryResultsPath;

  if (task) {
    if (datasetFilters && datasetFilters.length > 0) {
      if (!isPlainObject(task.data_structure)) task.data_structure = {};
      (task.data_structure as JsonObject).filter = datasetFilters;
    } else if (isPlainObject(task.data_structure)) {
      const filter = task.data_structure.filter;
      if (typeof filter === 'string' && filter.includes('{{ task_filters }}')) task.data_structure.filter = [];
    }
  }

  if (single && hasLocalDataset) request.message_service = { use_local_storage: true };
  return request;
}
