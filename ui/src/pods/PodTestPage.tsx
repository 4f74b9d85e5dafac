// A page for end-to-end runs only (the build with doubles, or settings `environment` "e2e"):
// buttons for the local pod's operations, so browser and real-window cases can drive them before
// the dataset pages do. Elsewhere it leads to the start.
import { useState } from 'react';
import { Navigate } from 'react-router';
import { Box, Stack, Typography } from '@mui/material';
import { Button } from '../components/Button';
import { TextField } from '../components/TextField';
import { useConfig } from '../config/ConfigProvider';
import { useLocalPod } from './LocalPodProvider';

export function PodTestPage() {
  const { settings } = useConfig();
  const pod = useLocalPod();
  const [name, setName] = useState('');
  const [path, setPath] = useState('');
  const [type, setType] = useState('csv');
  const [properties, setProperties] = useState('');
  // Each answer is numbered, so a test can tell two equal answers apart.
  const [result, setResult] = useState({ count: 0, text: '' });
  const answer = (text: string) => setResult((previous) => ({ count: previous.count + 1, text }));
  const run = (operation: () => Promise<unknown>) => async () => {
    try {
      answer(JSON.stringify((await operation()) ?? null));
    } catch (error) {
      answer(`failed: ${error instanceof Error ? error.message : String(error)}`);
    }
  };
  if (import.meta.env.MODE !== 'e2e' && settings.environment !== 'e2e') return <Navigate to="/" replace />;
  const entries = pod.localPod.podData?.podConfig?.datasources ?? [];
  const inputs = pod.localPod.podData?.podUserInputs ?? {};
  return (
    <Box sx={{ p: 3 }}>
      <Typography component="h1" variant="h5">
        Local pod operations
      </Typography>
      <Typography data-testid="pod-state">podState={String(pod.localPod.podState)}</Typography>
      <Typography data-testid="pod-error">error={pod.localPodError ?? ''}</Typography>
      <Typography data-testid="pod-loading">loading={JSON.stringify(pod.loadingLocalPodData ?? null)}</Typography>
      <Stack direction="row" spacing={2} sx={{ my: 2 }}>
        <TextField label="Dataset name" value={name} onChange={setName} />
        <TextField label="Dataset path" value={path} onChange={setPath} />
        <TextField label="Dataset type" value={type} onChange={setType} />
        <TextField label="Form values (JSON)" value={properties} onChange={setProperties} />
        <Button
          onClick={run(() =>
            pod.addDatasetToLocalPodConfig({
              data: {
                name,
                description: '',
                selectedDataset: { id: type },
                // The form's values by field id; a CSV file's path by itself.
                selectedProperties: Object.fromEntries(
                  Object.entries(properties ? (JSON.parse(properties) as Record<string, unknown>) : { 'csv-file-location': path }).map(([id, value]) => [id, { value }]),
                ),
              },
            }),
          )}
        >
          Add dataset
        </Button>
        <Button variant="outlined" onClick={run(() => pod.ensureLocalPodIsRunning())}>
          Ensure running
        </Button>
      </Stack>
      <Box component="ul" aria-label="Datasets">
        {entries.map((entry) => {
          const on = inputs[entry.name]?.enabled !== false;
          return (
            <li key={entry.name}>
              <Typography component="span">
                {entry.name}: {pod.datasetStatus(entry.name)}
              </Typography>
              <Button
                size="sm"
                variant="text"
                aria-label={`${on ? 'Switch off' : 'Switch on'} ${entry.name}`}
                onClick={run(() =>
                  pod.toggleLocalDatasetStatus({ datasetName: entry.name, datasetEnabledValue: !on, datasetLoadingStatus: on ? 'disconnecting' : 'connecting' }),
                )}
              >
                {on ? 'Switch off' : 'Switch on'}
              </Button>
              <Button size="sm" variant="text" actionType="danger" aria-label={`Remove ${entry.name}`} onClick={run(() => pod.removeDatasetFromLocalPodConfigAndHub(entry.name))}>
                Remove
              </Button>
            </li>
          );
        })}
      </Box>
      <Typography data-testid="pod-result">
        result {result.count}={result.text}
      </Typography>
    </Box>
  );
}
