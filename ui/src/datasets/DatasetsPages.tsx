// `/datasets` (the datasets that are not archived) and `/datasets/archived`.
import { useCallback } from 'react';
import { useTitle } from '../util/useTitle';
import { Box, CircularProgress, Typography } from '@mui/material';
import { Link as RouterLink, useNavigate } from 'react-router';
import { useSession } from '../auth/AuthProvider';
import { Button } from '../components/Button';
import { ProgressBar } from '../components/Misc';
import { DeveloperPanel } from '../frame/DeveloperPanel';
import { useOrchestratorConnection } from '../orchestrator/connectionContext';
import { activeDatasetDetails, archivedDatasetDetails, connectDisabledReason, connectingLine, type HubDatasetRecord } from './listItems';
import { DatasetsList } from './DatasetsList';
import { useLocalDatasets, useLocalDatasetsView } from './localView';

export const CONNECT_DATASET_PATH = '/datasets/connect-new-dataset';

export function ConnectDatasetButton() {
  const navigate = useNavigate();
  const local = useLocalDatasets();
  const connection = useOrchestratorConnection();
  const reason = connectDisabledReason({
    loadingLocalPodData: local.loadingLocalPodData,
    taskRunning: local.task?.status === 'running',
    orchestratorLostAfterRetries: connection.orchestratorDisconnectedAfterMaxRetries,
  });
  if (reason) {
    return (
      <Button disabled disabledReason={reason}>
        Connect dataset
      </Button>
    );
  }
  return <Button onClick={() => void navigate(CONNECT_DATASET_PATH)}>Connect dataset</Button>;
}

export function ConnectingBanner() {
  const { connectingDataset, podEvent } = useLocalDatasets();
  if (!connectingDataset) return null;
  const progress = typeof podEvent?.progress === 'number' ? podEvent.progress : 0;
  return (
    <Box role="status" data-testid="connecting-banner" sx={{ display: 'flex', flexDirection: 'column', gap: 1, p: 2, border: 1, borderColor: 'divider', borderRadius: 1 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <CircularProgress size={16} aria-hidden />
        <Typography>
          {'Connecting '}
          <RouterLink to={CONNECT_DATASET_PATH}>{connectingDataset.name}</RouterLink>
        </Typography>
      </Box>
      <ProgressBar value={progress} label="Connection progress" />
      <Typography variant="body2" color="text.secondary">
        {connectingLine(podEvent)}
      </Typography>
    </Box>
  );
}

export function DatasetsPage() {
  useTitle('Datasets - Corvanta');
  const { username } = useSession();
  const view = useLocalDatasetsView(username ?? '');
  const details = useCallback((record: HubDatasetRecord) => activeDatasetDetails(record, view), [view]);
  if (!username) return null;
  return (
    <DatasetsList
      username={username}
      status="active"
      developerPanel={<DeveloperPanel />}
      connectDatasetButton={<ConnectDatasetButton />}
      getDatasetAdvancedDetails={details}
      connectingDataset={<ConnectingBanner />}
    />
  );
}

export function ArchivedDatasetsPage() {
  useTitle('Archived datasets - Corvanta');
  const { username } = useSession();
  const { podData } = useLocalDatasets();
  const details = useCallback((record: HubDatasetRecord) => archivedDatasetDetails(record, { username: username ?? '', podData }), [username, podData]);
  if (!username) return null;
  return <DatasetsList username={username} status="archived" getDatasetAdvancedDetails={details} />;
}
