// How a dataset looks to the dataset and project pages, from the pod's state and what is loading.
import type { OrchestratorConnectionState } from '../orchestrator/connectionContext';
import { PodState } from '../orchestrator/client';
import type { LocalPodData } from './types';

export type DatasetStatus = 'loading' | 'offline' | 'online' | 'error' | 'busy';

export interface LoadingLocalPodData {
  name?: string;
  status: string;
}

export interface LocalPod {
  podData: LocalPodData | null;
  podState: PodState | undefined;
}

export const isDatasetInPodConfig = (podData: LocalPodData | null | undefined, name: string): boolean =>
  (podData?.podConfig?.datasources ?? []).some((entry) => entry.name === name);

export function isLoadingDataset(loading: LoadingLocalPodData | undefined, name?: string): boolean {
  if (!loading) return false;
  return loading.name === undefined || name === undefined || loading.name === name;
}

export function isDatasetDisabled(localPod: LocalPod, name: string): boolean {
  return localPod.podData !== null && localPod.podState !== undefined && localPod.podData.podUserInputs?.[name]?.enabled === false;
}

export function datasetStatusFromPod({
  podState,
  podError,
  loadingLocalPodData,
  datasetName,
  datasetDisabled,
}: {
  podState: PodState | undefined;
  podError?: string;
  loadingLocalPodData?: LoadingLocalPodData;
  datasetName?: string;
  datasetDisabled?: boolean;
}): DatasetStatus {
  const loadingThis = isLoadingDataset(loadingLocalPodData, datasetName);
  if (datasetDisabled && !loadingThis) return 'offline';
  if (podState === PodState.NOT_RUNNING && podError) return 'error';
  if (loadingLocalPodData && !loadingThis && podState === PodState.READY) return 'online';
  if (loadingThis) return 'loading';
  if (podState === undefined || podState === PodState.STARTING) return 'loading';
  if (podState === PodState.READY) return 'online';
  return podError ? 'error' : 'offline';
}

/** The orchestrator's problem the pod pages show, in order of precedence. */
export function orchestratorError(connection: OrchestratorConnectionState): string | undefined {
  if (connection.orchestratorStartupError) return connection.orchestratorStartupError;
  const state = connection.supervisor?.state;
  if (state?.status === 'stopped') {
    return state.relaunchEnabled
      ? 'The orchestrator kept stopping and could not be restarted. Restart the app.'
      : 'The orchestrator stopped. Restart the app.';
  }
  if (connection.orchestratorLost) return 'Could not connect to the orchestrator. Restart the app.';
  return undefined;
}
