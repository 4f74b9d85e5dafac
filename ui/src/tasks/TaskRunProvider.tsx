// The task-run state of the whole interface: turns the orchestrator's channel events into one
// task status, keeps the latest pod and task events, answers the orchestrator's token requests,
// handles the patient tracker's report events, tells the user how a run ended, and asks the hub
// after a reconnection whether a run thought running has finished.
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';
import { useConfig } from '../config/ConfigProvider';
import { useApiContext } from '../api/ApiProvider';
import { useIdentity, useSession } from '../auth/AuthProvider';
import { Link } from '../components/Misc';
import { useLogReport } from '../logReport/useLogReport';
import { OrchestratorSocketEvent, useOrchestratorChannel, type ChannelHandler } from '../orchestrator/connectionContext';
import * as fs from '../plugins/fs';
import { sendNotification } from '../plugins/notification';
import { appLog, errorText, logger } from '../telemetry/logger';
import { useToasts } from '../toasts/Toasts';
import { useHubCaller, type HubCaller } from './hub';
import { isProjectReportPath } from './resultsFolders';
import { getLocalStorageTemplateVariablesFromTask, IN_PROGRESS_TASK_ID, saveLocalTaskRunStorageTemplateVariables } from './runParameters';
import { TaskMessage } from './TaskMessage';
import { TaskRunContext, TaskRunningContext, TaskStatusContext, type TaskRunContextValue } from './taskRunContext';
import { fetchTaskRun } from './taskRuns';
import {
  isEnding,
  podInitEvent,
  podInitReducer,
  podTaskEvent,
  taskStatusReducer,
  type PodInitState,
  type TaskStatus,
  type TaskStatusEvent,
} from './taskStatus';

export type UploadReport = (projectId: string, filePath: string, datasetName?: string) => Promise<void>;

/** Stands in until the report upload is part of the interface: every upload fails. */
export const unavailableReportUpload: UploadReport = async () => {
  throw new Error('Report upload is not available');
};

export const FAILED_NOTICE_DURATION = 3_600_000;
export const FAILED_TEXT_LIMIT = 300;
const EXCEL_FALLBACK = 'Unable to update the file. Try updating again later.';

const json = (value: unknown) => {
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
};
const asEvent = (value: unknown): TaskStatusEvent => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as TaskStatusEvent) : {});
const isoOrNothing = (date: Date | undefined) => (date && !Number.isNaN(date.getTime()) ? date.toISOString() : undefined);

export function TaskRunProvider({
  children,
  uploadReport = unavailableReportUpload,
  now = Date.now,
}: {
  children: ReactNode;
  uploadReport?: UploadReport;
  now?: () => number;
}) {
  const channel = useOrchestratorChannel();
  const { settings } = useConfig();
  const support = settings.supportEmail;
  const session = useSession();
  const { auth } = useIdentity();
  const { installationUuid } = useApiContext();
  const toasts = useToasts();
  const logReport = useLogReport();
  const hub = useHubCaller();

  const reducer = useCallback((state: TaskStatus, event: TaskStatusEvent | null | undefined) => taskStatusReducer(state, event, support), [support]);
  const [taskStatus, dispatchTaskStatus] = useReducer(reducer, {});
  const [latestPodEvent, setLatestPodEvent] = useState<TaskStatusEvent | undefined>();
  const [podStatus, setPodStatus] = useState<PodInitState | undefined>();
  const [latestTaskPodEvent, setLatestTaskPodEvent] = useState<TaskStatusEvent | undefined>();
  const [latestTaskModellerEvent, setLatestTaskModellerEvent] = useState<TaskStatusEvent | undefined>();

  const taskId = (latestTaskPodEvent?.taskId as string | undefined) ?? (latestTaskModellerEvent?.task_id as string | undefined);

  // What the channel handlers read: always the latest render's values.
  const latest = useRef({ taskStatus, latestPodEvent, latestTaskModellerEvent, session, installationUuid, toasts, logReport, hub, uploadReport });
  const authRef = useRef(auth);
  useLayoutEffect(() => {
    latest.current = { taskStatus, latestPodEvent, latestTaskModellerEvent, session, installationUuid, toasts, logReport, hub, uploadReport };
    authRef.current = auth;
  });
  const noticeId = useRef<string | undefined>(undefined);

  /** Shows a run notice in place of the previous one. */
  const showNotice = useCallback((show: () => string) => {
    if (noticeId.current) latest.current.toasts.deleteToast(noticeId.current);
    noticeId.current = show();
  }, []);

  useEffect(() => {
    const on = (event: string, handler: ChannelHandler) => channel.addListener(event, handler);
    const removers = [
      on(OrchestratorSocketEvent.Modeller, (event: unknown) => {
        appLog.debug(`modeller> ${json(event)}`);
        dispatchTaskStatus(asEvent(event));
      }),
      on(OrchestratorSocketEvent.ModellerHook, (event: unknown) => {
        appLog.debug(`modeller/hook event> ${json(event)}`);
        const hook = asEvent(event);
        setLatestTaskModellerEvent(hook);
        latest.current.latestTaskModellerEvent = hook;
        dispatchTaskStatus(hook);
      }),
      on(OrchestratorSocketEvent.PodTask, (event: unknown) => {
        appLog.debug(`pod/task event> ${json(event)}`);
        const shaped = podTaskEvent(asEvent(event));
        setLatestTaskPodEvent(shaped);
        dispatchTaskStatus(shaped);
      }),
      on(OrchestratorSocketEvent.PodInit, (event: unknown) => {
        appLog.debug(`pod/init event> ${json(event)}`);
        const kept = podInitEvent(asEvent(event), latest.current.latestPodEvent);
        if (!kept) return;
        latest.current.latestPodEvent = kept;
        setLatestPodEvent(kept);
        setPodStatus((state) => podInitReducer(state, kept, now));
      }),
      on(OrchestratorSocketEvent.OauthToken, (...args: unknown[]) => {
        const ack = args[args.length - 1];
        if (typeof ack !== 'function') return;
        // The user's token goes only to the orchestrator this application started.
        if (!channel.isVerified()) {
          appLog.warn('Refused an access token request from an orchestrator connection that has not passed the identity check');
          return;
        }
        appLog.info('Oauth token requested by python orchestrator');
        const { token, exp } = authRef.current.refresher.session('orchestrator');
        appLog.info('Returning JWT + Expiry to Python Orchestrator');
        (ack as (token: unknown, expiry: unknown) => void)(token, isoOrNothing(exp));
      }),
      on(OrchestratorSocketEvent.ExcelReportError, (event: unknown) => {
        const { project_id, error_message } = asEvent(event);
        appLog.debug(`excel_report_error event> ${json(event)}`);
        const text = typeof error_message === 'string' && error_message !== '' ? error_message : EXCEL_FALLBACK;
        const line = `Excel report error for project ${String(project_id)}: ${text}`;
        showNotice(() =>
          latest.current.logReport.showErrorLogToast({
            errorMessage: line,
            toastBody: text,
            installationUuid: latest.current.installationUuid,
            sendLogsAutomatically: true,
          }),
        );
        logger.error(line);
      }),
      on(OrchestratorSocketEvent.ExcelReportSuccess, (event: unknown) => {
        const { project_id, upload_report_filepath, dataset_name, delete_file_after_upload } = asEvent(event);
        appLog.info(`Excel report generated successfully for project ${String(project_id)}`);
        showNotice(() => latest.current.toasts.addSuccessToast('Patient Tracker updated successfully'));
        if (typeof upload_report_filepath !== 'string' || upload_report_filepath === '') return;
        void uploadNamedReport(project_id, upload_report_filepath, dataset_name, delete_file_after_upload === true);
      }),
      on(OrchestratorSocketEvent.OrchestratorConnect, () => void checkAfterReconnect(latest.current.hub)),
    ];

    async function uploadNamedReport(projectId: unknown, path: string, datasetName: unknown, deleteAfter: boolean) {
      // The orchestrator names the file; only a report inside the project's own results folders
      // may be read, sent away and deleted.
      if (!(await isProjectReportPath(projectId, path, latest.current.session.sub))) {
        appLog.error(`Refused to upload report: ${path} - it is not a file inside the results folders of project ${String(projectId)}`);
        return;
      }
      try {
        await latest.current.uploadReport(String(projectId), path, typeof datasetName === 'string' ? datasetName : undefined);
      } catch (error) {
        appLog.error(`Failed to upload report: ${path} - ${errorText(error)}`);
        return;
      }
      if (!deleteAfter) return;
      try {
        await fs.remove(path);
        appLog.info(`Successfully deleted uploaded file: ${path}`);
      } catch (error) {
        appLog.error(`Failed to delete uploaded file: ${path} - ${errorText(error)}`);
      }
    }

    async function checkAfterReconnect(caller: HubCaller) {
      appLog.info('Socket re-connected, checking if task is still running on the Hub');
      const { taskStatus: status, latestTaskModellerEvent: hook } = latest.current;
      const hookTaskId = hook?.task_id;
      if (status.status !== 'running' || typeof hookTaskId !== 'string') {
        appLog.info('Could not infer if task is still running on the Hub, as task_id is not available');
        return;
      }
      let run;
      try {
        run = await fetchTaskRun(caller, status.projectId, hookTaskId);
      } catch {
        run = undefined;
      }
      const hubStatus = run?.status;
      if (hubStatus === 'In progress' || hubStatus === 'Waiting') return;
      if (!hubStatus) {
        appLog.warn('Failed to fetch task from the Hub in order to check whther the task is still running on socket re-connect');
        return;
      }
      appLog.info('Task has completed on the Hub, sending task_complete event on socket re-connect');
      dispatchTaskStatus({ in_progress: false, task_complete: true });
    }

    return () => removers.forEach((remove) => remove());
  }, [channel, now, showNotice]);

  // How a run ended: its parameters under the real id, then one notice (and a notification).
  const previousStatus = useRef(taskStatus.status);
  useEffect(() => {
    const before = previousStatus.current;
    previousStatus.current = taskStatus.status;
    if (taskStatus.status === before || !isEnding(taskStatus.status)) return;
    const { session: current, toasts: toastApi, logReport: report, installationUuid: uuid } = latest.current;
    const { status, projectId, error, message } = taskStatus;
    const username = current.username;

    if (username && projectId && taskId) {
      const started = getLocalStorageTemplateVariablesFromTask({ username, projectId, taskId: IN_PROGRESS_TASK_ID });
      if (started) {
        saveLocalTaskRunStorageTemplateVariables({
          username,
          projectId,
          taskId,
          templateVariables: started.templateVariables,
          taskName: started.name,
          scheduleId: started.scheduleId,
          datasetFilters: started.datasetFilters,
          taskResult: status === 'failed' ? error : status === 'complete' ? undefined : message,
        });
      }
    }

    const link =
      projectId && taskId ? (
        <>
          {' '}
          <Link to={`/projects/${projectId}?selectedTab=task-runs&selectedTaskRun=${taskId}`}>View task run</Link>
        </>
      ) : null;
    const withLink = (content: ReactNode) => (link ? <>{content}{link}</> : content);

    if (status === 'complete') {
      showNotice(() => toastApi.addSuccessToast(withLink('Task run completed successfully.')));
      void sendNotification({ title: 'Corvanta - Task Complete', body: 'Task is complete. View the results in the Task runs tab.' }).catch(
        (failure: unknown) => appLog.warn(`Could not send the task completion notification: ${errorText(failure)}`),
      );
    } else if (status === 'failed') {
      const cut = (error ?? '').slice(0, FAILED_TEXT_LIMIT);
      showNotice(() =>
        report.showErrorLogToast({
          errorMessage: cut,
          toastBody: withLink(<TaskMessage message={cut} />),
          installationUuid: uuid,
          sendLogsAutomatically: true,
          toastDuration: FAILED_NOTICE_DURATION,
        }),
      );
    } else if (status === 'skipped') {
      showNotice(() => toastApi.addInfoToast(withLink(`The task was skipped: ${message ?? ''}`)));
    } else if (status === 'partially_complete') {
      showNotice(() => toastApi.addInfoToast(withLink(`The task was partially completed: ${message ?? ''}`)));
    } else if (status === 'cancelled') {
      showNotice(() => toastApi.addSuccessToast(withLink(message || 'The task was cancelled.')));
    }
  }, [taskStatus, taskId, showNotice]);

  const resetTaskStatus = useCallback(() => dispatchTaskStatus(undefined), []);
  const resetPodEvents = useCallback(() => {
    latest.current.latestPodEvent = undefined;
    setLatestPodEvent(undefined);
    setPodStatus(undefined);
  }, []);
  const resetTaskEvents = useCallback(() => {
    latest.current.latestTaskModellerEvent = undefined;
    setLatestTaskPodEvent(undefined);
    setLatestTaskModellerEvent(undefined);
  }, []);

  const value = useMemo<TaskRunContextValue>(
    () => ({
      taskId,
      taskStatus,
      dispatchTaskStatus,
      resetTaskStatus,
      latestPodEvent,
      podStatus,
      resetPodEvents,
      latestTaskPodEvent,
      latestTaskModellerEvent,
      resetTaskEvents,
    }),
    [taskId, taskStatus, resetTaskStatus, latestPodEvent, podStatus, resetPodEvents, latestTaskPodEvent, latestTaskModellerEvent, resetTaskEvents],
  );
  return (
    <TaskRunningContext.Provider value={taskStatus.status === 'running'}>
      <TaskStatusContext.Provider value={taskStatus}>
        <TaskRunContext.Provider value={value}>{children}</TaskRunContext.Provider>
      </TaskStatusContext.Provider>
    </TaskRunningContext.Provider>
  );
}
