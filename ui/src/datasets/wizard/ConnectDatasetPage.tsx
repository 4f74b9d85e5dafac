// `/datasets/connect-new-dataset`: choose where the dataset runs, pick a data source, fill its
// form and connect it through the local pod; on success the connected-dataset page follows, or
// for a remote run the guide.
import { useCallback, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { Box, Card, CircularProgress, Typography } from '@mui/material';
import { Button } from '../../components/Button';
import { ProgressBar } from '../../components/Misc';
import { open } from '../../plugins/dialog';
import { useLocalPod } from '../../pods/LocalPodProvider';
import { useTaskRun } from '../../tasks/taskRunContext';
import { useFlagEnabled } from '../../telemetry/flags';
import { logger } from '../../telemetry/logger';
import type { DatasetInputs } from '../buildEntry';
import { RemoteGuide } from '../runMode/RemoteGuide';
import { RunModeBlock } from '../runMode/RunModeBlock';
import { useConnectionSteps, WIZARD_PATH } from '../runMode/useConnectionSteps';
import type { RunMode } from './clusters';
import { CONNECT_DATASET_FORM_ID, ConnectDatasetForm, DataProtectionTag } from './ConnectDatasetForm';

export { WIZARD_PATH };

export function ConnectDatasetPage() {
  const navigate = useNavigate();
  const pod = useLocalPod();
  const run = useTaskRun();
  const steps = useConnectionSteps();
  const { username, hubRequest, remoteGuide, checkIfDatasetExists } = steps;
  const clusterLinking = useFlagEnabled('enableClusterLinkingUi');
  const [runMode, setRunModeState] = useState<RunMode>('local');
  const [selected, setSelected] = useState<string | undefined>();
  const [chosenClusterIds, setChosenClusterIds] = useState<string[]>([]);
  const connecting = pod.connectingDataset;
  const remote = clusterLinking && runMode === 'remote';

  const setRunMode = (mode: RunMode) => {
    setRunModeState(mode);
    setSelected(undefined);
  };

  const openDialogHandler = useCallback((options: Parameters<typeof open>[0]) => open(options), []);

  const submit = async (data: DatasetInputs) => {
    logger.info(`Connecting new dataset '${data.name}' with compute cluster ids ${chosenClusterIds.length ? chosenClusterIds.join(',') : 'none'}`);
    await steps.connect(data, { clusterLinkingEnabled: clusterLinking, runMode, chosenClusterIds });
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
          showClusterValidationError={steps.showClusterValidationError}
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
