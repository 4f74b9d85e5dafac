// What the task-run state offers every page: the one tracked run's status, the latest pod and task
// events, and the operations that reset or mark them. `TaskRunProvider` fills it in; without it
// nothing runs and the operations do nothing.
import { createContext, useContext } from 'react';
import type { PodInitState, TaskStatus, TaskStatusEvent } from './taskStatus';

export interface TaskRunContextValue {
  /** The latest pod task event's `taskId`, else the latest modeller hook event's `task_id`. */
  taskId?: string;
  taskStatus: TaskStatus;
  dispatchTaskStatus(event: TaskStatusEvent | null | undefined): void;
  resetTaskStatus(): void;
  latestPodEvent?: TaskStatusEvent;
  podStatus?: PodInitState;
  resetPodEvents(): void;
  latestTaskPodEvent?: TaskStatusEvent;
  latestTaskModellerEvent?: TaskStatusEvent;
  resetTaskEvents(): void;
}

const nothing = () => undefined;

export const TaskRunContext = createContext<TaskRunContextValue>({
  taskStatus: {},
  dispatchTaskStatus: nothing,
  resetTaskStatus: nothing,
  resetPodEvents: nothing,
  resetTaskEvents: nothing,
});

export const useTaskRun = () => useContext(TaskRunContext);

/**
 * The tracked run's status by itself. Its own context, so that pages needing only the status do
 * not render again for every pod and task event that leaves it as it was.
 */
export const TaskStatusContext = createContext<TaskStatus>({});
export const useTaskStatus = () => useContext(TaskStatusContext);

/**
 * True while the tracked run's status is "running". Its own context, so that parts needing only
 * this (the local pod) do not render again for every pod and task event.
 */
export const TaskRunningContext = createContext<boolean>(false);
export const useTaskRunning = () => useContext(TaskRunningContext);
