// The steps after a connection form is submitted, for the wizard and the project page's
// connect-and-link dialog: resolve the compute clusters (a failure stops here), connect through
// the local pod, and for a remote run make the cluster's API key and show the guide.
import { useCallback, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { useApiContext } from '../../api/ApiProvider';
import { Link } from '../../components/Misc';
import { useConfig } from '../../config/ConfigProvider';
import { useLogReport } from '../../logReport/useLogReport';
import { useLocalPod } from '../../pods/LocalPodProvider';
import { installationIdFor } from '../../startup/StartPage';
import { useTaskRun } from '../../tasks/taskRunContext';
import { logger } from '../../telemetry/logger';
import { useToasts } from '../../toasts/Toasts';
import type { DatasetInputs } from '../buildEntry';
import { useHubRequest } from '../useHubRequest';
import { resolveComputeClusterIds, type RunMode } from '../wizard/clusters';
import { connectDataset, type ConnectionAnswer, type SuccessNotice } from '../wizard/connectDataset';
import { answerMeansTaken } from '../wizard/nameCheck';
import { useRemoteGuide } from './useRemoteGuide';

export const WIZARD_PATH = '/datasets/connect-new-dataset';

function SuccessToastBody({ notice }: { notice: SuccessNotice }) {
  return (
    <>
      {'Your dataset, '}
      <Link to={notice.datasetPath}>{notice.datasetLabel}</Link>
      {' has connected successfully.'}
      {notice.suggestLinking && ' You can now link your dataset to a project.'}
    </>
  );
}

export interface ConnectionChoice {
  clusterLinkingEnabled: boolean;
  runMode: RunMode;
  chosenClusterIds: string[];
  linkDatasetToProjectId?: string;
  handleLinkDataset?: (name: string) => void | Promise<void>;
  /** Called once the connection itself has started (the clusters are resolved). */
  onStarted?: () => void;
}

export function useConnectionSteps() {
  const navigate = useNavigate();
  const location = useLocation();
  const { settings } = useConfig();
  const api = useApiContext();
  const username = api.session.username;
  const pod = useLocalPod();
  const run = useTaskRun();
  const toasts = useToasts();
  const logReport = useLogReport();
  const hubRequest = useHubRequest();
  const remoteGuide = useRemoteGuide(hubRequest);
  const [showClusterValidationError, setShowClusterValidationError] = useState(false);

  /** The hub's answer whether the dataset identifier is taken (the form's name check). */
  const checkIfDatasetExists = useCallback(
    async (identifier: string) => {
      if (!username) return false;
      const answer = await hubRequest('GET', `/api/pods/${encodeURIComponent(username)}/${encodeURIComponent(identifier)}`);
      return answer.ok && answerMeansTaken(answer.data);
    },
    [hubRequest, username],
  );

  const connect = async (data: DatasetInputs, choice: ConnectionChoice): Promise<ConnectionAnswer | undefined> => {
    const remote = choice.clusterLinkingEnabled && choice.runMode === 'remote';
    const installationUuid = await installationIdFor(api.installationUuid, settings.orchestratorUrl).catch(() => undefined);
    const resolved = await resolveComputeClusterIds(hubRequest, {
      clusterLinkingEnabled: choice.clusterLinkingEnabled,
      runMode: choice.runMode,
      chosenClusterIds: choice.chosenClusterIds,
      storedHostname: pod.localPod.podData?.hostname,
      installationUuid,
    });
    if (!resolved.success) {
      logger.warn(`Failed to resolve compute cluster ids for dataset '${data.name}': ${resolved.errorMessage}`);
      setShowClusterValidationError(true);
      toasts.addErrorToast(resolved.errorMessage);
      return undefined;
    }
    logger.info(`Resolved compute cluster ids for dataset '${data.name}': ${resolved.computeClusterIds.join(',')}`);
    setShowClusterValidationError(false);
    const pending = connectDataset(
      {
        data: { ...data },
        computeClusterIds: resolved.computeClusterIds,
        runMode: remote ? 'remote' : 'local',
        ...(choice.handleLinkDataset ? { handleLinkDataset: choice.handleLinkDataset } : {}),
        ...(choice.linkDatasetToProjectId ? { linkDatasetToProjectId: choice.linkDatasetToProjectId } : {}),
      },
      {
        username: username ?? '',
        onWizardPage: location.pathname === WIZARD_PATH,
        resetTaskStatus: run.resetTaskStatus,
        resetPodEvents: run.resetPodEvents,
        addDatasetToLocalPodConfig: (request) => pod.addDatasetToLocalPodConfig(request),
        getInstallationUuid: () => installationIdFor(api.installationUuid, settings.orchestratorUrl),
        showSuccess: (notice) => toasts.addSuccessToast(<SuccessToastBody notice={notice} />),
        showErrorLogToast: (options) => logReport.showErrorLogToast(options),
        showErrorToast: (message) => toasts.addErrorToast(message),
        navigate: (path) => void navigate(path),
        logError: (message) => logger.error(message),
      },
    );
    choice.onStarted?.();
    const answer = await pending;
    const clusterId = resolved.computeClusterIds[0];
    if (remote && answer.success && answer.generatedDataset && clusterId) {
      const prepared = await remoteGuide.prepareGuide(data, answer.generatedDataset, clusterId);
      if (!prepared.success) toasts.addErrorToast(prepared.errorMessage);
    }
    return answer;
  };

  return { connect, checkIfDatasetExists, showClusterValidationError, remoteGuide, hubRequest, username };
}
