// The hooks the project page and its tabs read and change one project with. Every read goes
// through the shared request cache (hooks asking the same address share one answer); nothing is
// asked without a project id.
import { createElement, useCallback, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { useApiGet, useApiSend } from '../api/hooks';
import { fixedModels, type FixedModel } from '../tasks/templateVariables';
import type { TaskDefinition } from '../tasks/taskDefinition';
import { PROJECT_ACTIONS, type ProjectActionName, type ToastText } from './actions';
import {
  linkedDatasetsPath,
  projectFlags,
  projectPath,
  projectUsersPath,
  toProjectListItem,
  type HubProject,
  type LinkedDatasetsQuery,
  type ProjectUsersAnswer,
} from './projects';
import type { ToastProps } from '../toasts/toastStore';

export const LINKED_DATASETS_REFRESH_MS = 30_000;

// The project, its users, linked datasets, task definitions and models are read once per project
// and shared by the page and its tabs: a tab that mounts later takes the cached answer instead of
// asking the hub again (they are read again on focus, on reconnection, after each change, and the
// linked datasets every 30 s).
const ONCE_PER_PROJECT = { revalidateIfStale: false };

export function useProjectDetails(projectId: string | undefined) {
  const project = useApiGet<HubProject>({ url: projectId ? projectPath(projectId) : null, swrOptions: ONCE_PER_PROJECT });
  const [usersPage, setUsersPage] = useState(1);
  const users = useApiGet<ProjectUsersAnswer>({ url: projectId ? projectUsersPath(projectId, usersPage) : null, swrOptions: ONCE_PER_PROJECT });
  const projectDetails = project.data;
  const flags = useMemo(() => projectFlags(projectDetails), [projectDetails]);
  const projectMetadata = useMemo(() => (projectDetails ? toProjectListItem(projectDetails) : undefined), [projectDetails]);
  return {
    projectDetails,
    projectMetadata,
    ...flags,
    fetchProjectDetails: project.sendRequest,
    projectDetailsLoading: project.isLoading,
    fetchProjectsError: project.error?.message,
    fetchProjectsStatusCode: project.statusCode,
    projectUsers: users.data,
    onProjectUsersPageChange: setUsersPage,
    fetchProjectUsers: users.sendRequest,
    projectUsersLoading: users.isLoading,
    fetchProjectUsersError: users.error?.message,
  };
}

export interface LinkedDataset {
  id: string;
  name: string;
  podDisplayName?: string;
  podOwner?: string;
  podIdentifier?: string;
  isOnline?: boolean;
  numberOfRecords?: number;
  lastOnline?: string;
  datasourceIssues?: unknown;
  loadingReason?: string;
  isEhrConnected?: boolean;
  isDatasourceHealthy?: boolean;
}

export function useLinkedDatasets(projectId: string | undefined, limit = 20) {
  const [query, setQuery] = useState<LinkedDatasetsQuery>({ page: 1, limit, search: '' });
  const current = query.limit === limit ? query : { ...query, limit, page: 1 };
  const answer = useApiGet<{ results?: LinkedDataset[]; total?: number }>({
    url: projectId ? linkedDatasetsPath(projectId, current) : null,
    swrOptions: { refreshInterval: LINKED_DATASETS_REFRESH_MS, ...ONCE_PER_PROJECT },
  });
  const linkedDatasets = useMemo(() => answer.data?.results ?? [], [answer.data]);
  const setDatasetSearchKeyword = useCallback(
    (search: string) => setQuery((q) => (q.search === search ? q : { page: 1, limit: q.limit, search })),
    [],
  );
  const setSortFilter = useCallback(
    ({ column, direction }: { column?: string; direction?: string }) => setQuery((q) => ({ ...q, sortKey: column, sortOrder: direction })),
    [],
  );
  return {
    linkedDatasets,
    totalLinkedDatasets: answer.data?.total ?? 0,
    totalOnlineDatasets: linkedDatasets.filter((dataset) => dataset.isOnline === true).length,
    linkedDatasetsLoading: answer.isLoading,
    fetchLinkedDatasets: answer.sendRequest,
    onLinkedDatasetsPageChange: useCallback((page: number) => setQuery((q) => ({ ...q, page })), []),
    datasetSearchKeyword: current.search,
    setDatasetSearchKeyword,
    hasSearched: current.search !== '',
    setSortFilter,
  };
}

export interface ReferencedModel {
  name: string;
  version?: string | number;
  ownerName?: string;
}

export interface TaskDefinitionRecord {
  id: string;
  name?: string;
  description?: string;
  updatedAt?: string;
  definition?: TaskDefinition;
  referencedModels?: ReferencedModel[];
  taskTemplateSummary?: { id?: string; version?: string | number; tags?: string[]; sampleDatasetDownloadUrl?: string; ownerUsername?: string; slug?: string };
}

export interface TaskDetails {
  name?: string;
  description?: string;
  version?: string | number;
  link?: string;
  referencedModels?: ReferencedModel[];
  definition?: TaskDefinition;
  fixedModels?: FixedModel[];
  tags?: string[];
  sampleDatasetDownloadUrl?: string;
}

export type TaskLinkBuilder = (summary: TaskDefinitionRecord['taskTemplateSummary']) => string | undefined;

/** The template's hub page, `/<owner>/tasks/<slug>`. */
export const hubTaskLink: TaskLinkBuilder = (summary) =>
  summary?.ownerUsername && summary.slug ? `/${encodeURIComponent(summary.ownerUsername)}/tasks/${encodeURIComponent(summary.slug)}` : undefined;

/** This window's task page. */
export const localTaskLink: TaskLinkBuilder = (summary) => (summary?.id ? `/tasks/${encodeURIComponent(summary.id)}?showBackLink=true` : undefined);

export function taskDetailsOf(latest: TaskDefinitionRecord | undefined, link: TaskLinkBuilder = hubTaskLink): TaskDetails | undefined {
  if (!latest) return undefined;
  const summary = latest.taskTemplateSummary;
  return {
    name: latest.name,
    description: latest.description,
    version: summary?.version,
    link: link(summary),
    referencedModels: latest.referencedModels,
    definition: latest.definition,
    fixedModels: fixedModels(latest.definition),
    tags: summary?.tags,
    sampleDatasetDownloadUrl: summary?.sampleDatasetDownloadUrl,
  };
}

export function useTaskDefinitions(projectId: string | undefined, link: TaskLinkBuilder = hubTaskLink) {
  const answer = useApiGet<{ results?: TaskDefinitionRecord[] }>({ url: projectId ? `${projectPath(projectId)}/task-definitions` : null, swrOptions: ONCE_PER_PROJECT });
  const taskDefinitions = answer.data?.results;
  const latestTaskDefinition = taskDefinitions?.length ? taskDefinitions[taskDefinitions.length - 1] : undefined;
  const taskDetails = useMemo(() => taskDetailsOf(latestTaskDefinition, link), [latestTaskDefinition, link]);
  return {
    latestTaskDefinition,
    taskDetails,
    taskDetailsError: answer.error?.message,
    taskDefinitions,
    tasksLoading: answer.isLoading,
    revalidateTaskDefinitions: answer.sendRequest,
  };
}

export interface HubModel {
  modelName: string;
  modelVersion?: string | number;
  createdAt?: string;
  updatedAt?: string;
  state?: string;
  modelOwner?: string;
  isModelPrivate?: boolean;
}

export interface ModelUsed {
  name: string;
  version?: string | number;
  createdDate?: string;
  updatedDate?: string;
  status?: string;
  ownerName?: string;
  isPrivate?: boolean;
}

/** The hub's models, then the definition's referenced models not already listed. */
export function modelsUsedOf(hubModels: HubModel[] | undefined, referenced: ReferencedModel[] | undefined) {
  const listed: ModelUsed[] = (hubModels ?? []).map((model) => ({
    name: model.modelName,
    version: model.modelVersion,
    createdDate: model.createdAt,
    updatedDate: model.updatedAt,
    status: model.state,
    ownerName: model.modelOwner,
    isPrivate: model.isModelPrivate,
  }));
  const same = (a: ModelUsed, b: ReferencedModel) => a.ownerName === b.ownerName && a.name === b.name && String(a.version) === String(b.version);
  const extra = (referenced ?? []).filter((model) => !listed.some((entry) => same(entry, model))).map((model) => ({ name: model.name, version: model.version, ownerName: model.ownerName }));
  const pending = listed.filter((model) => model.status !== 'active');
  return {
    modelsUsed: [...listed, ...extra] as ModelUsed[],
    modelsUsageApprovalPending: pending.length > 0,
    modelsOwnerNamesWithApprovalPending: pending.length ? pending.map((model) => model.ownerName ?? '') : undefined,
  };
}

export function useModelsUsed(projectId: string | undefined, referenced: ReferencedModel[] | undefined) {
  const answer = useApiGet<HubModel[]>({ url: projectId ? `${projectPath(projectId)}/models` : null, swrOptions: ONCE_PER_PROJECT });
  const derived = useMemo(() => modelsUsedOf(Array.isArray(answer.data) ? answer.data : undefined, referenced), [answer.data, referenced]);
  return { ...derived, numberOfModels: derived.modelsUsed.length, modelsLoading: answer.isLoading, modelsError: answer.error?.message };
}

export interface TaskEvent {
  type?: string;
  direction?: 'to_pod' | 'from_pod' | 'to_ms';
  pod?: { podDisplayName?: string; name?: string };
  timestamp?: string;
  metadata?: { taskNotificationMessage?: string };
}

export function useTaskEvents(projectId: string | undefined, taskId: string | undefined) {
  const answer = useApiGet<{ results?: TaskEvent[]; cursor?: string }>({
    url: projectId && taskId ? `${projectPath(projectId)}/tasks/${encodeURIComponent(taskId)}/events` : null,
    swrOptions: { revalidateOnFocus: false, revalidateOnReconnect: false },
  });
  return {
    taskEvents: answer.data?.results,
    taskEventsLimitReached: answer.data?.cursor !== undefined && answer.data?.cursor !== null,
    taskEventsLoading: answer.isLoading,
    taskEventsError: answer.error?.message,
  };
}

function toastOf(text: ToastText): ToastProps {
  const content = typeof text.content === 'string' ? text.content : createElement('span', null, createElement('strong', null, text.content.bold), text.content.text);
  return { type: text.type, ...(text.title ? { title: text.title } : {}), content } as ToastProps;
}

/** One action of the table, with its loading flag. */
export function useProjectAction(name: ProjectActionName, projectId: string | undefined, podOwnerId?: string) {
  const action = PROJECT_ACTIONS[name];
  const navigate = useNavigate();
  // The toasts read the argument of the call under way.
  const argument = useRef<unknown>(undefined);
  const succeeded = useRef(false);
  const send = useApiSend<unknown>({
    method: action.method,
    onSuccess: () => {
      succeeded.current = true;
    },
    renderSuccessToast: ({ body }) => (action.success ? toastOf(action.success(argument.current, body)) : undefined),
    renderErrorToast: ({ error }) => (action.failure ? toastOf(action.failure(argument.current, error)) : undefined),
  });
  const { sendRequest } = send;
  const run = useCallback(
    async (value?: unknown) => {
      if (!projectId) return undefined;
      argument.current = value;
      succeeded.current = false;
      const body = action.body(value, { projectId, podOwnerId });
      const answer = await sendRequest(action.path(projectId), body === undefined ? null : body);
      // A refused request gives no result (the invitation's answer is read either way).
      if (!succeeded.current && name !== 'addParticipant') return name === 'toggleProjectStatus' ? undefined : false;
      const target = action.navigateTo?.(answer);
      if (target) void navigate(target);
      return action.result(answer);
    },
    [action, name, projectId, podOwnerId, navigate, sendRequest],
  );
  return { run, isLoading: send.isLoading };
}
