// What the dataset lists read from the local pod and the task run. The local pod's provider
// fills it in; until it is there nothing runs on this computer and no dataset is local.
import { createContext, useContext } from 'react';
import type { PodState } from '../orchestrator/client';
import type { LocalPodData } from '../pods/types';
import type { DatasetState, LoadingLocalPodData, RunningTask } from './listItems';

export interface PodEvent {
  message?: string;
  progress?: unknown;
}

export interface LocalDatasetsState {
  podData: LocalPodData | null;
  podState?: PodState;
  loadingLocalPodData?: LoadingLocalPodData;
  /** The inputs of the dataset being added. */
  connectingDataset?: { name?: string };
  /** The latest "pod/init" event while a dataset connects. */
  podEvent?: PodEvent;
  task?: RunningTask;
  /** The local pod's state for one dataset. */
  datasetStatus(name: string, disabled: boolean): DatasetState;
}

export const NO_LOCAL_DATASETS: LocalDatasetsState = { podData: null, datasetStatus: () => 'offline' };

export const LocalDatasetsContext = createContext<LocalDatasetsState>(NO_LOCAL_DATASETS);
export const useLocalDatasets = () => useContext(LocalDatasetsContext);
