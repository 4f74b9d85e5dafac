// The hooks pages use to start a run: with the task definitions they already read, or reading the
// project's task definitions from the hub first.
import { useCallback, useMemo, useState } from 'react';
import { useSession } from '../auth/AuthProvider';
import { useOrchestratorChannel } from '../orchestrator/connectionContext';
import * as notification from '../plugins/notification';
import { resolveResource } from '../plugins/path';
import { useFlagEnabled } from '../telemetry/flags';
import { useToasts } from '../toasts/Toasts';
import { useHubCaller } from './hub';
import { useLocalPod } from '../pods/LocalPodProvider';
import { startTask, type LocalPodAccess, type StartResponse, type StartTaskArgs } from './startTask';
import type { TaskDefinitionList } from './taskDefinition';
import { useTaskRun } from './taskRunContext';

export interface TaskRunStarter {
  startTask(args: StartTaskArgs): Promise<StartResponse | undefined>;
  response?: StartResponse;
  error?: string;
  loading: boolean;
  setError(error: string | undefined): void;
  setLoading(loading: boolean): void;
}

export function useTaskRunStarter(): TaskRunStarter {
  const { taskStatus, resetTaskEvents, dispatchTaskStatus } = useTaskRun();
  const channel = useOrchestratorChannel();
  const hub = useHubCaller();
  const session = useSession();
  const { localPod: pod, localPodError, ensureLocalPodIsRunning } = useLocalPod();
  const datasources = pod.podData?.podConfig?.datasources;
  const localPod = useMemo<LocalPodAccess>(
    () => ({ localDatasetNames: (datasources ?? []).map((entry) => entry.name), localPodError, ensureLocalPodIsRunning }),
    [datasources, localPodError, ensureLocalPodIsRunning],
  );
  const persistTaskRunMetadata = useFlagEnabled('enablePersistTaskRunMetadata');
  const { addErrorToast } = useToasts();
  const [response, setResponse] = useState<StartResponse | undefined>();
  const [error, setError] = useState<string | undefined>();
  const [loading, setLoading] = useState(false);

  const start = useCallback(
    (args: StartTaskArgs) =>
      startTask(args, {
        taskStatus,
        resetTaskEvents,
        dispatchTaskStatus,
        channel,
        hub,
        username: session.username,
        sub: session.sub,
        token: session.token,
        tokenExpiry: session.exp,
        localPod,
        persistTaskRunMetadata,
        showErrorNotice: (text) => void addErrorToast(text),
        setLoading,
        setError,
        setResponse,
        notificationPermission: notification,
        resolveResource,
      }),
    [taskStatus, resetTaskEvents, dispatchTaskStatus, channel, hub, session, localPod, persistTaskRunMetadata, addErrorToast],
  );
  return { startTask: start, response, error, loading, setError, setLoading };
}

export type ProjectTaskStartArgs = Omit<StartTaskArgs, 'taskDefinitions'>;

/** `startTask()` reads the project's task definitions from the hub first. */
export function useProjectTaskStarter(args: ProjectTaskStartArgs): Omit<TaskRunStarter, 'startTask'> & { startTask(): Promise<StartResponse | undefined> } {
  const starter = useTaskRunStarter();
  const hub = useHubCaller();
  const { taskStatus } = useTaskRun();
  const { startTask: start, setError, setLoading } = starter;
  const startProjectTask = useCallback(async () => {
    // A run under way: the start refuses with its notice and changes nothing.
    if (taskStatus.status === 'running') return start({ ...args, taskDefinitions: undefined });
    setLoading(true);
    let list: TaskDefinitionList | undefined;
    try {
      const answer = await hub<TaskDefinitionList>('GET', `/api/projects/${encodeURIComponent(args.projectId)}/task-definitions`);
      if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
      list = answer.data;
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
      setLoading(false);
      return undefined;
    }
    return start({ ...args, taskDefinitions: list });
  }, [hub, args, start, setError, setLoading, taskStatus]);
  return { ...starter, startTask: startProjectTask };
}
