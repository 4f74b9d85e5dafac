// Where a new dataset runs: on this computer, or remotely on one of the user's compute clusters.
// The wizard and the project page's connect-and-link dialog show the same block.
import { Box, Divider, FormControlLabel, Radio, RadioGroup, Typography } from '@mui/material';
import { Alert } from '../../components/Alert';
import { Chip } from '../../components/Labels';
import type { HubRequest } from '../../pods/hubApi';
import type { RunMode } from '../wizard/clusters';
import { ClusterPicker } from './ClusterPicker';

export interface RunModeBlockProps {
  runMode: RunMode;
  setRunMode(mode: RunMode): void;
  chosenClusterIds: string[];
  setChosenClusterIds(ids: string[]): void;
  disabled?: boolean;
  /** Shows the cluster picker's "choose one" error (after a failed resolution). */
  showClusterValidationError?: boolean;
  request: HubRequest;
}

export function RunModeBlock({ runMode, setRunMode, chosenClusterIds, setChosenClusterIds, disabled = false, showClusterValidationError, request }: RunModeBlockProps) {
  return (
    <Box component="fieldset" sx={{ border: 0, p: 0, m: 0, display: 'flex', flexDirection: 'column', gap: 1 }} data-testid="run-mode-block">
      <Typography component="legend" variant="subtitle2">
        Where should this dataset run?
      </Typography>
      <RadioGroup value={runMode} onChange={(event) => setRunMode(event.target.value as RunMode)}>
        <FormControlLabel
          value="local"
          disabled={disabled}
          control={<Radio />}
          label={
            <Box>
              <Typography variant="body2">Run dataset on this app</Typography>
              <Typography variant="caption" color="text.secondary">
                Uses this device as a compute cluster. No extra setup in this flow.
              </Typography>
            </Box>
          }
        />
        <FormControlLabel
          value="remote"
          disabled={disabled}
          control={<Radio />}
          label={
            <Box>
              <Typography variant="body2" component="span" sx={{ display: 'inline-flex', gap: 1, alignItems: 'center' }}>
                Run dataset remotely <Chip content="Advanced" color="warning" />
              </Typography>
              <Typography variant="caption" color="text.secondary" sx={{ display: 'block' }}>
                Link compute clusters and run the dataset on cloud infrastructure.
              </Typography>
            </Box>
          }
        />
      </RadioGroup>
      {runMode === 'remote' && (
        <>
          <Alert variant="warning">
            <strong>Remote compute</strong> Running a dataset remotely requires the configuration of cloud infrastructure or the technical knowledge to run a docker container.
          </Alert>
          <Divider />
          <ClusterPicker
            request={request}
            chosenClusterIds={chosenClusterIds}
            setChosenClusterIds={setChosenClusterIds}
            disabled={disabled}
            showValidationError={showClusterValidationError}
          />
        </>
      )}
    </Box>
  );
}
