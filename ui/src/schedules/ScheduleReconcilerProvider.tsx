// Mirrors the hub's upcoming schedules into the program's job scheduler while the user is signed
// in and the orchestrator is ready, and starts the runs of the jobs that fire.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import useSWR from 'swr';
import { invoke } from '../bridge';
import { useIdentity, useSession } from '../auth/AuthProvider';
import { LOGOUT_EVENT } from '../auth/runtime';
import { useNativeEvent } from '../frame/Layout';
import { useOrchestratorConnection } from '../orchestrator/connectionContext';
import { useOrchestratorClient } from '../orchestrator/useOrchestratorClient';
import { appLog, errorText, logger } from '../telemetry/logger';
import { useHubCaller } from '../tasks/hub';
import type { TaskDefinitionList } from '../tasks/taskDefinition';
import type { StartTaskArgs } from '../tasks/startTask';
import { useTaskRunStarter } from '../tasks/useTaskRunStarter';
import { fetchAllSchedules, ScheduleReconciler, type HubSchedule, type Invoke, type ScheduledTaskPayload } from './reconcile';

export const RUN_SCHEDULED_TASK_EVENT = 'runScheduledTask';

export interface ScheduleReconcilerState {
  fetchScheduledRunsToReconcile(): Promise<void>;
  /** Hub schedules of this computer that are neither mapped nor outdated, after the last reconciliation. */
  missingSchedules: string[];
  removeScheduledJob(args: { scheduleId: string; reason: string; jobScheduleId?: string }): Promise<boolean>;
}

export const ScheduleReconcilerContext = createContext<ScheduleReconcilerState>({
  fetchScheduledRunsToReconcile: async () => undefined,
  missingSchedules: [],
  removeScheduledJob: async () => false,
});
export const useScheduleReconciler = () => useContext(ScheduleReconcilerContext);

const noTaskRequest = () => undefined;
const nativeInvoke: Invoke = (command, args) => (invoke as (c: string, a: unknown) => Promise<never>)(command, args);

export function ScheduleReconcilerProvider({ children }: { children: ReactNode }) {
  const { isAuthenticated, user } = useIdentity();
  const session = useSession();
  const { orchestratorReady } = useOrchestratorConnection();
  const hub = useHubCaller();
  const client = useOrchestratorClient(noTaskRequest);
  const { startTask } = useTaskRunStarter();
  const [missingSchedules, setMissingSchedules] = useState<string[]>([]);

  // The reconciler lives as long as the provider; the parts it calls are read at call time.
  const latest = useRef({ hub, client, startTask });
  useEffect(() => {
    latest.current = { hub, client, startTask };
  });
  const reconciler = useMemo(
    () =>
      new ScheduleReconciler({
        invoke: nativeInvoke,
        storage: window.sessionStorage,
        getInstallationUuid: () => latest.current.client.getInstallationUuid(),
        fetchTaskDefinitions: async (projectId) => {
          const answer = await latest.current.hub<TaskDefinitionList>('GET', `/api/projects/${encodeURIComponent(projectId)}/task-definitions`);
          if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
          return answer.data;
        },
        fetchProjectName: async (projectId) => {
          const answer = await latest.current.hub<{ name?: string }>('GET', `/api/projects/${encodeURIComponent(projectId)}`);
          return answer.ok ? answer.data?.name : undefined;
        },
        startTask: (args: StartTaskArgs) => latest.current.startTask(args),
        appLog,
        logger: { warn: (line) => logger.warn(line) },
        onMissingSchedules: setMissingSchedules,
      }),
    [],
  );

  const tokenExpiry = session.exp;
  const isFutureTokenExpiry = tokenExpiry !== undefined && !session.refreshTokenLoading;
  const userEmailVerified = user?.email_verified === true;
  const mayRead = isAuthenticated && orchestratorReady && isFutureTokenExpiry && userEmailVerified;
  useEffect(() => {
    if (mayRead) return;
    appLog.info(
      `Did not retrieve scheduled tasks: isAuthenticated=${isAuthenticated}, orchestratorReady=${orchestratorReady}, tokenExpiry=${tokenExpiry?.toISOString()}, isFutureTokenExpiry=${isFutureTokenExpiry}, userEmailVerified=${userEmailVerified}`,
    );
  }, [mayRead, isAuthenticated, orchestratorReady, tokenExpiry, isFutureTokenExpiry, userEmailVerified]);

  const { mutate } = useSWR<HubSchedule[]>(
    mayRead ? ['scheduledRunsToReconcile', session.userId ?? null] : null,
    () =>
      fetchAllSchedules(async (path) => {
        const answer = await latest.current.hub<{ results?: HubSchedule[] }>('GET', path);
        if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
        return answer.data;
      }),
    {
      onSuccess: (schedules) => void reconciler.reconcile(schedules).catch((error: unknown) => logger.warn(`Error fetching scheduled runs: ${errorText(error)}`)),
      onError: (error: unknown) => {
        const line = `Error fetching scheduled runs: ${errorText(error)}`;
        appLog.warn(line);
        logger.warn(line);
      },
    },
  );

  const fetchScheduledRunsToReconcile = useCallback(async () => {
    await mutate();
  }, [mutate]);

  useNativeEvent(RUN_SCHEDULED_TASK_EVENT, (payload) => {
    reconciler.runScheduledTask(payload as ScheduledTaskPayload).catch((error: unknown) => logger.warn(`Could not run scheduled task: ${errorText(error)}`));
  });
  useNativeEvent(LOGOUT_EVENT, () => {
    reconciler.logout().catch((error: unknown) => logger.warn(`Error removing scheduled task: ${errorText(error)}`));
  });

  const removeScheduledJob = useCallback((args: Parameters<ScheduleReconciler['removeScheduledJob']>[0]) => reconciler.removeScheduledJob(args), [reconciler]);
  const value = useMemo(
    () => ({ fetchScheduledRunsToReconcile, missingSchedules, removeScheduledJob }),
    [fetchScheduledRunsToReconcile, missingSchedules, removeScheduledJob],
  );
  return <ScheduleReconcilerContext.Provider value={value}>{children}</ScheduleReconcilerContext.Provider>;
}
