// The compute clusters a new dataset is linked to: the chosen ones for a remote run, else the
// cluster named after this computer (found, or created when missing), also with the run-mode
// choice switched off.
import { ComputeClusters, type HubRequest } from '../../pods/hubApi';
import { resolveHostname } from '../../pods/localPodData';
import { appLog, errorText } from '../../telemetry/logger';

export type RunMode = 'local' | 'remote';

export const NO_CLUSTER_CHOSEN = 'Select at least one compute cluster to run this dataset.';
export const LOCAL_CLUSTER_FAILED = 'Could not register this device as a compute cluster.';

export interface ClusterChoice {
  clusterLinkingEnabled: boolean;
  runMode: RunMode;
  chosenClusterIds: string[];
  /** The host name kept in the local pod data. */
  storedHostname?: string | null;
  installationUuid?: string;
}

export type ClusterResolution = { success: true; computeClusterIds: string[] } | { success: false; errorMessage: string };

export async function resolveComputeClusterIds(request: HubRequest, choice: ClusterChoice): Promise<ClusterResolution> {
  if (choice.clusterLinkingEnabled && choice.runMode === 'remote') {
    return choice.chosenClusterIds.length ? { success: true, computeClusterIds: choice.chosenClusterIds } : { success: false, errorMessage: NO_CLUSTER_CHOSEN };
  }
  try {
    const name = await resolveHostname(choice.storedHostname);
    const found = await new ComputeClusters(request).findOrCreateComputeCluster(name, choice.installationUuid);
    if (found.success) return { success: true, computeClusterIds: [found.clusterId] };
    appLog.warn(`Could not resolve the local compute cluster: ${found.errorMessage}`);
  } catch (error) {
    appLog.warn(`Could not resolve the local compute cluster: ${errorText(error)}`);
  }
  return { success: false, errorMessage: LOCAL_CLUSTER_FAILED };
}
