// The link-dataset dialog of a project: step 1 links one of the user's datasets after a
// compatibility check against the project's task; step 2 connects a new dataset (on this computer
// or remotely) and links it. The Datasets tab and the run configuration panel open it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Autocomplete, Box, TextField as MuiTextField, Typography } from '@mui/material';
import Search from '@mui/icons-material/Search';
import { useApiContext } from '../../api/ApiProvider';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Tag } from '../../components/Labels';
import { Link } from '../../components/Misc';
import { Modal } from '../../components/Modal';
import { useDebounced } from '../../components/Select';
import { COMPATIBILITY_CHIPS, compatibleDatasourcesOf, taskCompatibility, type CompatibilityAlert } from '../../datasets/compatibility';
import { CompatibilityAlertView } from '../../datasets/ConnectedDatasetPage';
import { DatasetStateBadge } from '../../datasets/DatasetStateBadge';
import { activeDatasetDetails, type HubDatasetRecord } from '../../datasets/listItems';
import { useLocalDatasets, useLocalDatasetsView } from '../../datasets/localView';
import { RemoteGuide } from '../../datasets/runMode/RemoteGuide';
import { RunModeBlock } from '../../datasets/runMode/RunModeBlock';
import { useConnectionSteps } from '../../datasets/runMode/useConnectionSteps';
import { useDatasets, type DatasetOption } from '../../datasets/useDatasets';
import type { RunMode } from '../../datasets/wizard/clusters';
import { CONNECT_DATASET_FORM_ID, ConnectDatasetForm } from '../../datasets/wizard/ConnectDatasetForm';
import type { DatasetInputs } from '../../datasets/buildEntry';
import { useOrchestratorConnection } from '../../orchestrator/connectionContext';
import { open as openDialog } from '../../plugins/dialog';
import { useLocalPod } from '../../pods/LocalPodProvider';
import type { TaskDefinition } from '../../tasks/taskDefinition';
import { useTaskRun } from '../../tasks/taskRunContext';
import { useFlagEnabled } from '../../telemetry/flags';
import { logger } from '../../telemetry/logger';
import { useProjectAction, type TaskDetails } from '../useProject';
import { CLOSE_AFTER_LOCAL_START_MS, connectLogLine, connectNewDisabledReason, INCOMPATIBLE_REASON } from './datasetsTab';
import type { CompatibilityCheck } from './useCompatibilityCheck';

export const PICKER_PAGE_SIZE = 20;

export interface LinkDatasetDialogProps {
  open: boolean;
  onClose(): void;
  projectId: string;
  /** The project's task: its data sources limit the new dataset's types; its sample address is offered. */
  taskDetails?: Pick<TaskDetails, 'definition' | 'sampleDatasetDownloadUrl'>;
  /** The names of the user's datasets already linked to the project: left out of the picker. */
  linkedDatasetNames: string[];
  /** The check run for each chosen dataset; an alert of colour "error" blocks linking. */
  checkCompatibility: CompatibilityCheck;
  /** Told of every dataset linked through the dialog (also one connected in step 2). */
  onLinked(name: string): void | Promise<void>;
}

const CHIP_VARIANT = { grey: 'grey', green: 'green', pink: 'pink' } as const;

export function LinkDatasetDialog({ open, onClose, projectId, taskDetails, linkedDatasetNames, checkCompatibility, onLinked }: LinkDatasetDialogProps) {
  const username = useApiContext().session.username ?? '';
  const local = useLocalDatasets();
  const pod = useLocalPod();
  const run = useTaskRun();
  const connection = useOrchestratorConnection();
  const clusterLinking = useFlagEnabled('enableClusterLinkingUi');
  const steps = useConnectionSteps();
  const link = useProjectAction('linkDataset', projectId);
  const definition = taskDetails?.definition as TaskDefinition | undefined;

  const [step, setStep] = useState<1 | 2>(1);
  const [chosen, setChosen] = useState<DatasetOption | null>(null);
  const [alert, setAlert] = useState<CompatibilityAlert | 'checking' | undefined>();
  const checkRun = useRef(0);
  const [runMode, setRunModeState] = useState<RunMode>('local');
  const [chosenClusterIds, setChosenClusterIds] = useState<string[]>([]);
  const [selected, setSelected] = useState<string | undefined>();
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(closeTimer.current), []);

  const { guide, returnToConfigPage } = steps.remoteGuide;
  const remote = clusterLinking && runMode === 'remote';
  const connecting = !!pod.connectingDataset;

  const view = useLocalDatasetsView(username);
  const details = useCallback((record: HubDatasetRecord) => activeDatasetDetails(record, view), [view]);
  const datasets = useDatasets({ username, status: 'active', limit: PICKER_PAGE_SIZE, excludedDatasets: linkedDatasetNames, getDatasetAdvancedDetails: details, dontFetch: !open });
  const search = useDebounced(datasets.setSearchKey);
  const itemsByName = useMemo(() => new Map(datasets.items.map((item) => [item.name, item])), [datasets.items]);

  const reset = () => {
    setStep(1);
    setChosen(null);
    setAlert(undefined);
    setSelected(undefined);
    checkRun.current += 1;
  };
  const close = () => {
    clearTimeout(closeTimer.current);
    reset();
    if (guide.showGuide) returnToConfigPage();
    onClose();
  };

  const choose = async (option: DatasetOption | null) => {
    setChosen(option);
    const mine = ++checkRun.current;
    if (!option) return setAlert(undefined);
    setAlert('checking');
    const item = itemsByName.get(option.value);
    const answer = await checkCompatibility({ name: option.value, datasource: option.datasource, isEhrConfigured: item?.isEhrConfigured === true });
    if (mine === checkRun.current) setAlert(answer);
  };

  const incompatible = alert !== undefined && alert !== 'checking' && alert.colour === 'error';
  const linkChosen = async () => {
    if (!chosen) {
      logger.error('No dataset selected when attempting to link to a project');
      return;
    }
    const linked = await link.run(chosen.value);
    if (!linked) return;
    await onLinked(chosen.value);
    close();
  };

  const setRunMode = (mode: RunMode) => {
    setRunModeState(mode);
    setSelected(undefined);
  };

  const submit = async (data: DatasetInputs) => {
    logger.info(connectLogLine(data.name, projectId, chosenClusterIds));
    await steps.connect(data, {
      clusterLinkingEnabled: clusterLinking,
      runMode,
      chosenClusterIds,
      linkDatasetToProjectId: projectId,
      handleLinkDataset: async (name) => {
        if (await link.run(name)) await onLinked(name);
      },
      onStarted: () => {
        if (!remote) closeTimer.current = setTimeout(close, CLOSE_AFTER_LOCAL_START_MS);
      },
    });
  };

  const connectReason = connectNewDisabledReason({
    taskRunning: run.taskStatus.status === 'running',
    connecting,
    orchestratorGaveUp: connection.orchestratorDisconnectedAfterMaxRetries,
  });
  const sample = taskDetails?.sampleDatasetDownloadUrl;
  const compatible = compatibleDatasourcesOf(definition);
  const openDialogHandler = useCallback((options: Parameters<typeof openDialog>[0]) => openDialog(options), []);

  if (guide.showGuide && guide.submittedFormData) {
    return (
      <Modal open={open} onClose={close} size="lg">
        <RemoteGuide username={username} inputs={guide.submittedFormData} apiKey={guide.generatedApiKey} secrets={guide.secretEnvVars} onBack={returnToConfigPage} onDone={close} />
      </Modal>
    );
  }

  const footer =
    step === 1 ? (
      <>
        <Button variant="text" actionType="secondary" onClick={close}>
          Cancel
        </Button>
        <Button
          data-testid="link-dataset-confirm-btn"
          disabled={!chosen || incompatible || alert === 'checking'}
          disabledReason={incompatible ? INCOMPATIBLE_REASON : undefined}
          isLoading={link.isLoading}
          loadingText="Linking dataset"
          onClick={() => void linkChosen()}
        >
          Link dataset
        </Button>
      </>
    ) : (
      <>
        <Button variant="outlined" actionType="secondary" onClick={() => (selected ? setSelected(undefined) : setStep(1))}>
          Back
        </Button>
        {selected && (
          <>
            <Button variant="text" actionType="secondary" disabled={connecting} onClick={() => setStep(1)}>
              Cancel
            </Button>
            <Button type="submit" form={CONNECT_DATASET_FORM_ID} isLoading={connecting || steps.remoteGuide.keyLoading} loadingText="Connecting & linking dataset">
              Connect and link dataset
            </Button>
          </>
        )}
      </>
    );

  return (
    <Modal open={open} onClose={close} heading={step === 1 ? 'Select a dataset' : 'Connect and link a dataset'} size="lg" footer={footer}>
      {step === 1 ? (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }} data-testid="link-dataset-step-1">
          <Typography component="div">
            {'Select an existing dataset'}
            {sample ? ', ' : ' or '}
            <Button variant="text" size="sm" noPadding disabled={!!connectReason} disabledReason={connectReason} onClick={() => setStep(2)}>
              connect a new dataset
            </Button>
            {sample && (
              <>
                {' or '}
                <Link href={sample}>download a sample dataset</Link>
              </>
            )}
          </Typography>
          <Autocomplete<DatasetOption, false>
            options={datasets.datasetAutocompleteOptions}
            value={chosen}
            loading={datasets.isLoading}
            loadingText="Loading datasets"
            noOptionsText="No datasets found"
            filterOptions={(options) => options}
            getOptionLabel={(option) => option.label}
            getOptionKey={(option) => option.id}
            isOptionEqualToValue={(a, b) => a.value === b.value}
            onInputChange={(_, text, reason) => {
              if (reason === 'input') search(text);
            }}
            onChange={(_, option) => void choose(option)}
            renderOption={(attrs, option) => {
              const { key, ...rest } = attrs as typeof attrs & { key: string };
              const item = itemsByName.get(option.value);
              const chip = COMPATIBILITY_CHIPS[taskCompatibility({ datasource: option.datasource }, definition).status];
              return (
                <Box component="li" key={key} {...rest} sx={{ display: 'flex', gap: 1, alignItems: 'center' }} data-testid={`dataset-option-${option.value}`}>
                  {item && <DatasetStateBadge item={item} localState={local.datasetStatus(option.value)} />}
                  <Box sx={{ display: 'flex', flexDirection: 'column', minWidth: 0 }}>
                    <Typography variant="body2">{option.label}</Typography>
                    <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
                      <Tag content={chip.label} variant={CHIP_VARIANT[chip.look]} />
                      <Typography variant="caption" color="text.secondary">
                        {[option.description.location, option.description.datasource, option.owner].filter(Boolean).join(' · ')}
                      </Typography>
                    </Box>
                  </Box>
                </Box>
              );
            }}
            renderInput={(params) => (
              <MuiTextField
                {...params}
                placeholder="Select a dataset"
                size="small"
                slotProps={{
                  ...params.slotProps,
                  htmlInput: { ...params.slotProps?.htmlInput, 'aria-label': 'Select a dataset', 'data-testid': 'link-dataset-picker' },
                  input: { ...params.slotProps?.input, startAdornment: <Search fontSize="small" aria-hidden /> },
                }}
              />
            )}
          />
          <Box aria-live="polite" data-testid="link-dataset-compatibility">
            {alert === 'checking' ? <Alert variant="loading">Checking compatibility ...</Alert> : alert ? <CompatibilityAlertView alert={alert} /> : null}
          </Box>
        </Box>
      ) : (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }} data-testid="link-dataset-step-2">
          {clusterLinking && (
            <RunModeBlock
              runMode={runMode}
              setRunMode={setRunMode}
              chosenClusterIds={chosenClusterIds}
              setChosenClusterIds={setChosenClusterIds}
              disabled={connecting}
              showClusterValidationError={steps.showClusterValidationError}
              request={steps.hubRequest}
            />
          )}
          <ConnectDatasetForm
            onSubmit={submit}
            podName={remote ? undefined : pod.localPod.podData?.podName}
            username={username}
            selectedDatasource={selected}
            setSelectedDatasource={setSelected}
            disabled={connecting}
            openDialogHandler={openDialogHandler}
            checkIfDatasetExists={steps.checkIfDatasetExists}
            compatibleDatasources={compatible.length ? compatible : undefined}
            showDataProtectionTag
            useHostPathTextInput={remote}
            excludeDesktopOnlyDatasources={remote}
            secretFieldsOptional={remote}
          />
        </Box>
      )}
    </Modal>
  );
}
