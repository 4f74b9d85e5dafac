// The hub's requests the local pod makes: registering and deleting datasets, and the compute
// cluster that stands for this computer with the datasets linked to it.
import { isHubFailure } from '../api/request';
import { appLog, errorText } from '../telemetry/logger';

export interface HubAnswer {
  ok: boolean;
  status: number;
  data: unknown;
}

/** One JSON request to the hub's API with the user's token; throws when no answer comes. */
export type HubRequest = (method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown) => Promise<HubAnswer>;

export interface HubFailed {
  success: false;
  status?: number;
  errorMessage: string;
}
export type HubResult<T> = ({ success: true } & T) | HubFailed;

export interface ComputeCluster {
  id: string;
  name: string;
  /** The installation that last used the cluster, when the hub's record names it. */
  lastInstallationUuid?: string;
  [more: string]: unknown;
}

export const CLUSTERS_PATH = '/api/compute-clusters';
export const CLUSTER_PAGE = 100;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function failedAnswer(answer: HubAnswer): HubFailed {
  const errorMessage = isHubFailure(answer.data) ? answer.data.errorMessage : `Request failed (${answer.status})`;
  return { success: false, status: answer.status, errorMessage };
}

/** The request's answer as a result; a request that got no answer fails with its error's text. */
async function call<T>(request: HubRequest, method: 'GET' | 'POST' | 'DELETE', path: string, body: unknown, read: (data: unknown) => T): Promise<HubResult<T>> {
  let answer: HubAnswer;
  try {
    answer = await request(method, path, body);
  } catch (error) {
    return { success: false, errorMessage: errorText(error) };
  }
  if (!answer.ok || isHubFailure(answer.data)) return failedAnswer(answer);
  return { success: true, ...read(answer.data) };
}

const linkedOf = (data: unknown) => ({
  linkedDatasets: (isRecord(data) && Array.isArray(data.linkedDatasets) ? data.linkedDatasets : []) as { identifier: string }[],
});

export const lastSegment = (identifier: string) => identifier.slice(identifier.lastIndexOf('/') + 1);

export class ComputeClusters {
  constructor(private readonly request: HubRequest) {}

  /** Pages of 100 until `total` is reached or a page is empty; `stop` ends the walk early. */
  private async walk(stop: (cluster: ComputeCluster) => boolean): Promise<HubResult<{ results: ComputeCluster[]; found?: ComputeCluster }>> {
    const results: ComputeCluster[] = [];
    for (let offset = 0; ; ) {
      const page = await call(this.request, 'GET', `${CLUSTERS_PATH}?limit=${CLUSTER_PAGE}&offset=${offset}`, undefined, (data) => ({
        results: (isRecord(data) && Array.isArray(data.results) ? data.results : []) as ComputeCluster[],
        total: isRecord(data) && typeof data.total === 'number' ? data.total : undefined,
      }));
      if (!page.success) return page;
      for (const cluster of page.results) {
        results.push(cluster);
        if (stop(cluster)) return { success: true, results, found: cluster };
      }
      offset += page.results.length;
      if (!page.results.length || page.total === undefined || offset >= page.total) return { success: true, results };
    }
  }

  async listComputeClusters(): Promise<HubResult<{ results: ComputeCluster[] }>> {
    const walked = await this.walk(() => false);
    return walked.success ? { success: true, results: walked.results } : walked;
  }

  async findComputeCluster(name: string): Promise<HubResult<{ cluster?: ComputeCluster }>> {
    const walked = await this.walk((cluster) => cluster.name === name);
    if (!walked.success) return walked;
    return walked.found ? { success: true, cluster: walked.found } : { success: true };
  }

  createComputeCluster(name: string): Promise<HubResult<{ cluster: ComputeCluster }>> {
    return call(this.request, 'POST', CLUSTERS_PATH, { name }, (data) => ({ cluster: data as ComputeCluster }));
  }

  /**
   * The cluster named `name`, created when missing; a create refused with 400 means another
   * client created it meanwhile, so it is looked up again. Clusters are named after the host
   * name, so two computers of one name share a cluster: a cluster last used by another
   * installation gets a warning.
   */
  async findOrCreateComputeCluster(name: string, installationUuid?: string): Promise<HubResult<{ clusterId: string }>> {
    const found = await this.findComputeCluster(name);
    if (!found.success) return found;
    let cluster = found.cluster;
    if (!cluster) {
      const created = await this.createComputeCluster(name);
      if (created.success) return { success: true, clusterId: created.cluster.id };
      if (created.status !== 400) return created;
      const again = await this.findComputeCluster(name);
      if (!again.success) return again;
      if (!again.cluster) return created;
      cluster = again.cluster;
    }
    const last = cluster.lastInstallationUuid;
    if (installationUuid && typeof last === 'string' && last && last !== installationUuid) {
      appLog.warn(
        `The compute cluster "${name}" was last used by another installation (${last}); computers that share a host name share its datasets`,
      );
    }
    return { success: true, clusterId: cluster.id };
  }

  listLinkedDatasets(clusterId: string): Promise<HubResult<{ linkedDatasets: { identifier: string }[] }>> {
    return call(this.request, 'GET', `${CLUSTERS_PATH}/${encodeURIComponent(clusterId)}/datasets`, undefined, linkedOf);
  }

  linkDatasetsToCluster(clusterId: string, datasetNames: string[]): Promise<HubResult<{ linkedDatasets: { identifier: string }[] }>> {
    return call(this.request, 'POST', `${CLUSTERS_PATH}/${encodeURIComponent(clusterId)}/datasets`, { datasetNames }, linkedOf);
  }

  /** A 404 counts as success when the cluster no longer lists the dataset. */
  async unlinkDatasetFromCluster(clusterId: string, datasetName: string): Promise<HubResult<object>> {
    const result = await call(this.request, 'DELETE', `${CLUSTERS_PATH}/${encodeURIComponent(clusterId)}/datasets`, { datasetName }, () => ({}));
    if (result.success || result.status !== 404) return result;
    const listed = await this.listLinkedDatasets(clusterId);
    if (listed.success && !listed.linkedDatasets.some((d) => d.identifier.endsWith(`/${datasetName}`))) return { success: true };
    return result;
  }
}

export interface DatasetRegistration {
  name: string;
  podDisplayName: string;
  description: string;
  configuration: unknown;
  computeClusterIds?: string[];
}

const idsText = (ids?: string[]) => (ids?.length ? ids.join(', ') : 'none');

/** POST /api/pods: creates or updates the dataset; `alreadyExisted` tells which. */
export async function registerDataset(request: HubRequest, registration: DatasetRegistration): Promise<HubResult<{ alreadyExisted: boolean }>> {
  const ids = idsText(registration.computeClusterIds);
  appLog.debug(`Registering dataset '${registration.name}' with compute cluster ids ${ids}`);
  const body: DatasetRegistration = {
    name: registration.name,
    podDisplayName: registration.podDisplayName,
    description: registration.description,
    configuration: registration.configuration,
    ...(registration.computeClusterIds ? { computeClusterIds: registration.computeClusterIds } : {}),
  };
  let failure: HubFailed;
  try {
    const answer = await request('POST', '/api/pods', body);
    if (answer.ok && !isHubFailure(answer.data)) {
      return { success: true, alreadyExisted: isRecord(answer.data) && answer.data.alreadyExisted === true };
    }
    const errorMessage =
      answer.status === 400
        ? 'The dataset details are invalid. Please check your inputs and try again.'
        : answer.status >= 500
          ? 'An internal error occurred while creating the dataset. Please try again.'
          : 'Failed to create dataset. Please try again.';
    failure = { success: false, status: answer.status, errorMessage };
  } catch (error) {
    failure = { success: false, errorMessage: error instanceof Error && error.message ? error.message : 'Unexpected error when creating dataset on Corvanta.' };
  }
  appLog.debug(`Failed to register dataset '${registration.name}' with compute cluster ids ${ids}: ${failure.errorMessage}`);
  return failure;
}

export const NO_SESSION_FOR_DELETE = 'No valid session found - try again and if the problem persists log out and log in again';

/** DELETE /api/pods/<username>/<dataset name>, each segment encoded. */
export async function deleteDataset(
  request: HubRequest,
  username: string,
  name: string,
): Promise<{ success: boolean; errorMessage?: string; podName: string }> {
  const path = `/api/pods/${encodeURIComponent(username)}/${encodeURIComponent(name)}`;
  try {
    const answer = await request('DELETE', path);
    appLog.debug(`DELETE ${path} got response ${answer.status}: ${JSON.stringify(answer.data)}`);
    if (answer.status === 200) return { success: true, podName: name };
    const data = isRecord(answer.data) ? answer.data : {};
    return {
      success: data.success === true,
      errorMessage: typeof data.errorMessage === 'string' ? data.errorMessage : `Request failed (${answer.status})`,
      podName: name,
    };
  } catch (error) {
    return { success: false, errorMessage: error instanceof Error && error.message ? error.message : 'Unexpected error when deleting pod.', podName: name };
  }
}
