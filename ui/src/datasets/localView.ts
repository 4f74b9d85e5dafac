// What the dataset lists read from the local pod and the task run, in one record.
import { useMemo } from 'react';
import { useLocalPod } from '../pods/LocalPodProvider';
import { useTaskRun } from '../tasks/taskRunContext';
import type { PodState } from '../orchestrator/client';
import type { LocalPodData } from '../pods/types';
import type { DatasetState, LoadingLocalPodData, LocalDatasetsView, RunningTask } from './listItems';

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
  datasetStatus(name: string): DatasetState;
}

const identifiers = (value: unknown): string[] | string | undefined =>
  typeof value === 'string' ? value : Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : undefined;

export function useLocalDatasets(): LocalDatasetsState {
  const pod = useLocalPod();
  const run = useTaskRun();
  const { taskStatus, latestPodEvent } = run;
  return useMemo(
    () => ({
      podData: pod.localPod.podData,
      podState: pod.localPod.podState,
      loadingLocalPodData: pod.loadingLocalPodData,
      connectingDataset: pod.connectingDataset,
      podEvent: latestPodEvent ? { message: typeof latestPodEvent.message === 'string' ? latestPodEvent.message : undefined, progress: latestPodEvent.progress } : undefined,
      task: { status: taskStatus.status, isRemoteModellerRun: taskStatus.remoteModeller === true, podIdentifiers: identifiers(taskStatus.podIdentifiers) },
      datasetStatus: (name: string) => pod.datasetStatus(name),
    }),
    [pod, taskStatus, latestPodEvent],
  );
}

/** The same, as the lists' details read it for the signed-in user's records. */
export function useLocalDatasetsView(username: string): LocalDatasetsView {
  const local = useLocalDatasets();
  return useMemo(
    () => ({
      username,
      podData: local.podData,
      podStateKnown: local.podState !== undefined,
      loadingLocalPodData: local.loadingLocalPodData,
      task: local.task,
      localState: (name: string) => local.datasetStatus(name),
    }),
    [username, local],
  );
}
