// `/datasets/connect-new-dataset`: choose where the dataset runs, pick a data source, fill its
// form and connect it through the local pod; on success the connected-dataset page follows.
import { useCallback, useMemo, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { Box, Card, CircularProgress, Typography } from '@mui/material';
import { useApiContext } from '../../api/ApiProvider';
import { Button } from '../../components/Button';
import { Link, ProgressBar } from '../../components/Misc';
import { useConfig } from '../../config/ConfigProvider';
import { useLogReport } from '../../logReport/useLogReport';
import { open } from '../../plugins/dialog';
import { useLocalPod } from '../../pods/LocalPodProvider';
import { installationIdFor } from '../../startup/StartPage';
import { useTaskRun } from '../../tasks/taskRunContext';
import { useFlagEnabled } from '../../telemetry/flags';
import { logger } from '../../telemetry/logger';
import { useToasts } from '../../toasts/Toasts';
import type { DatasetInputs } from '../buildEntry';
import { RemoteGuide } from '../runMode/RemoteGuide';
import { RunModeBlock } from '../runMode/RunModeBlock';
import { useRemoteGuide } from '../runMode/useRemoteGuide';
import { useHubRequest } from '../useHubRequest';
import { resolveComputeClusterIds, type RunMode } from './clusters';
import { connectDataset, type SuccessNotice } from './connectDataset';
import { CONNECT_DATASET_FORM_ID, ConnectDatasetForm, DataProtectionTag } from './ConnectDatasetForm';
import { answerMeansTaken } from './nameCheck';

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

export function ConnectDatasetPage() {
  const navigate = useNavigate();
  const location = useLocation();
  const { settings } = useConfig();
  const api = useApiContext();
  // The signed-in user's session, as the API context holds it.
  const username = api.session.username;
  const pod = useLocalPod();
  const run = useTaskRun();
  const toasts = useToasts();
  const logReport = useLogReport();
  const hubRequest = useHubRequest();
  const clusterLinking = useFlagEnabled('enableClusterLinkingUi');
  const [runMode, setRunModeState] = useState<RunMode>('local');
  const [selected, setSelected] = useState<string | undefined>();
  const [chosenClusterIds, setChosenClusterIds] = useState<string[]>([]);
  const [showClusterError, setShowClusterError] = useState(false);
  const remoteGuide = useRemoteGuide(hubRequest);
  const connecting = pod.connectingDataset;
  const remote = clusterLinking && runMode === 'remote';

  const setRunMode = (mode: RunMode) => {
    setRunModeState(mode);
    setSelected(undefined);
  };

  const checkIfDatasetExists = useCallback(
    async (identifier: string) => {
      if (!username) return false;
      const answer = await hubRequest('GET', `/api/pods/${encodeURIComponent(username)}/${encodeURIComponent(identifier)}`);
      return answer.ok && answerMeansTaken(answer.data);
    },
    [hubRequest, username],
  );

  const openDialogHandler = useCallback((options: Parameters<typeof open>[0]) => open(options), []);

  const submit = async (data: DatasetInputs) => {
    logger.info(`Connecting new dataset '${data.name}' with compute cluster ids ${chosenClusterIds.length ? chosenClusterIds.join(',') : 'none'}`);
    const installationUuid = await installationIdFor(api.installationUuid, settings.orchestratorUrl).catch(() => undefined);
    const resolved = await resolveComputeClusterIds(hubRequest, {
      clusterLinkingEnabled: clusterLinking,
      runMode,
      chosenClusterIds,
      storedHostname: pod.localPod.podData?.hostname,
      installationUuid,
    });
    if (!resolved.success) {
      logger.warn(`Could not resolve compute clusters: ${resolved.errorMessage}`);
      setShowClusterError(true);
      toasts.addErrorToast(resolved.errorMessage);
      return;
    }
    setShowClusterError(false);
    const answer = await connectDataset(
      { data: { ...data }, computeClusterIds: resolved.computeClusterIds, runMode: remote ? 'remote' : 'local' },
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
    const clusterId = resolved.computeClusterIds[0];
    if (remote && answer.success && answer.generatedDataset && clusterId) {
      const prepared = await remoteGuide.prepareGuide(data, answer.generatedDataset, clusterId);
      if (!prepared.success) toasts.addErrorToast(prepared.errorMessage);
    }
  };

  const event = run.latestPodEvent;
  const progress = typeof event?.progress === 'number' ? event.progress : 0;
  const eventMessage = typeof event?.message === 'string' && event.message ? event.message : 'Initialising';
  const busy = !!connecting;
  const connectingInputs = useMemo(() => connecting, [connecting]);

  const { guide } = remoteGuide;
  return (
    <>
      {guide.showGuide && guide.submittedFormData && (
        <RemoteGuide
          username={username ?? ''}
          inputs={guide.submittedFormData}
          apiKey={guide.generatedApiKey}
          secrets={guide.secretEnvVars}
          onBack={remoteGuide.returnToConfigPage}
          onDone={() => void navigate('/datasets')}
        />
      )}
    {/* The form stays mounted under the guide, so that Back finds it filled. */}
    <Box sx={{ display: guide.showGuide ? 'none' : 'flex', flexDirection: 'column', gap: 3 }}>
      <Box component="header" sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 2 }}>
        <Typography variant="h4" component="h2">
          Connect new dataset
        </Typography>
        <DataProtectionTag />
      </Box>
      {clusterLinking && (
        <RunModeBlock
          runMode={runMode}
          setRunMode={setRunMode}
          chosenClusterIds={chosenClusterIds}
          setChosenClusterIds={setChosenClusterIds}
          disabled={busy}
          showClusterValidationError={showClusterError}
          request={hubRequest}
        />
      )}
      <Box sx={{ display: 'flex', gap: 3, alignItems: 'flex-start' }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <ConnectDatasetForm
            onSubmit={submit}
            podName={remote ? undefined : pod.localPod.podData?.podName}
            username={username}
            selectedDatasource={selected}
            setSelectedDatasource={setSelected}
            disabled={busy}
            connectingDataset={connectingInputs}
            openDialogHandler={openDialogHandler}
            checkIfDatasetExists={checkIfDatasetExists}
            useHostPathTextInput={remote}
            excludeDesktopOnlyDatasources={remote}
            secretFieldsOptional={remote}
          />
        </Box>
        {busy && (
          <Card variant="outlined" role="status" aria-label="Connecting dataset" sx={{ p: 2, width: 280, display: 'flex', flexDirection: 'column', gap: 1 }}>
            <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
              <CircularProgress size={16} aria-hidden />
              <Typography variant="subtitle2">Connecting dataset</Typography>
            </Box>
            <Typography variant="body2">{eventMessage}</Typography>
            <ProgressBar value={progress} label="Connection progress" />
          </Card>
        )}
      </Box>
      <Box component="footer" sx={{ display: 'flex', gap: 1, justifyContent: 'flex-end' }}>
        <Button
          variant="outlined"
          actionType="secondary"
          onClick={() => {
            if (selected) setSelected(undefined);
            else void navigate('/datasets');
          }}
        >
          Back
        </Button>
        {selected && (
          <>
            <Button variant="text" actionType="secondary" disabled={busy} onClick={() => void navigate('/datasets')}>
              Cancel
            </Button>
            <Button type="submit" form={CONNECT_DATASET_FORM_ID} isLoading={busy || remoteGuide.keyLoading} loadingText="Connecting dataset">
              Connect Dataset
            </Button>
          </>
        )}
      </Box>
    </Box>
    </>
  );
}
