// The dataset connection form: the data source tiles, then the chosen type's form. The wizard
// page uses it, and so do the pages that connect a dataset for a project (with a list of
// compatible classes). Its element id lets a submit button outside it submit it.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Controller, useWatch } from 'react-hook-form';
import {
  Accordion,
  AccordionDetails,
  AccordionSummary,
  Box,
  ButtonBase,
  Divider,
  FormHelperText,
  Grid,
  Tab,
  Tabs,
  TextField as MuiTextField,
  Typography,
} from '@mui/material';
import ExpandMore from '@mui/icons-material/ExpandMore';
import FilterAlt from '@mui/icons-material/FilterAlt';
import Storage from '@mui/icons-material/Storage';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { DatePickers } from '../../components/DatePickers';
import { Tag } from '../../components/Labels';
import { useFlagEnabled } from '../../telemetry/flags';
import { useTileFlags } from './useTileFlags';
import { findDatasourceType, type DatasourceType } from '../catalogue';
import { datasetIdentifier } from '../identifier';
import type { DatasetInputs } from '../buildEntry';
import type { FieldDefinition } from '../fields';
import { datasetInputsFromForm, type FormValues } from '../validation';
import {
  chosenTileLabel,
  filterChips,
  hasValue,
  offeredDatasourceTypes,
  refillFromConnecting,
  shownAdvancedFields,
  shownFields,
  shownTrainingFields,
  tilesHeading,
  type ConnectingInputs,
} from './engine';
import { FieldInput, type OpenDialogHandler } from './FieldInput';
import { FilterChooser } from './FilterChooser';
import { NameCheck, type CheckIfDatasetExists } from './nameCheck';
import { useConnectForm, VALIDATION_FAILED } from './useConnectForm';

export const CONNECT_DATASET_FORM_ID = 'connect-dataset-form';

export const DATA_PROTECTION_TAG = "We don't move your data";
export const DATA_PROTECTION_TOOLTIP =
  'Corvanta never transfers raw data. We only store dataset metadata (name, description, and schema), and audit logs of tasks performed against the dataset for transparency.';

const TRAINING_TEXTS = {
  heading: '',
  tooltip: 'Organising your folders',
  label: 'Use folder names and structure for training tasks',
  subLabel: "Enabling this will not limit the dataset's use for other purposes",
};

export interface ConnectDatasetFormProps {
  onSubmit(inputs: DatasetInputs): void | Promise<void>;
  /** The local pod's name, part of the dataset identifier; left out for a remote run. */
  podName?: string | null;
  username?: string | null;
  selectedDatasource?: string;
  setSelectedDatasource(key: string | undefined): void;
  disabled?: boolean;
  connectingDataset?: ConnectingInputs;
  openDialogHandler?: OpenDialogHandler;
  checkIfDatasetExists?: CheckIfDatasetExists;
  compatibleDatasources?: string[];
  showDivider?: boolean;
  showDataProtectionTag?: boolean;
  datasourceTilesDisabled?: boolean;
  datasourceSelectionHeading?: string;
  useHostPathTextInput?: boolean;
  excludeDesktopOnlyDatasources?: boolean;
  secretFieldsOptional?: boolean;
  /** The line under the filter chips' title. */
  filtersDescription?: string;
}

export function DataProtectionTag() {
  return <Tag content={DATA_PROTECTION_TAG} variant="green" icon={<Storage fontSize="inherit" />} tooltip={DATA_PROTECTION_TOOLTIP} />;
}

function NameTakenWarning() {
  return (
    <Alert variant="warning">
      {'This dataset name '}
      <strong>already exists</strong>
      {'. Connecting this dataset will '}
      <strong>override</strong>
      {' your existing dataset settings.'}
    </Alert>
  );
}

function Tile({ type, selected, disabled, onClick }: { type: DatasourceType; selected?: boolean; disabled?: boolean; onClick?: () => void }) {
  return (
    <ButtonBase
      data-testid={`datasource-tile-${type.id}`}
      aria-pressed={selected}
      disabled={disabled || !onClick}
      onClick={onClick}
      sx={{
        width: '100%',
        height: '100%',
        justifyContent: 'flex-start',
        textAlign: 'left',
        gap: 1.5,
        p: 2,
        border: 1,
        borderRadius: 1,
        borderColor: selected ? 'primary.main' : 'divider',
        bgcolor: selected ? 'action.selected' : 'background.paper',
        '&.Mui-focusVisible': { outline: 2, outlineColor: 'primary.main' },
      }}
    >
      <Storage color={selected ? 'primary' : 'action'} aria-hidden />
      <Box>
        <Typography variant="subtitle2">{type.title}</Typography>
        <Typography variant="body2" color="text.secondary">
          {type.description}
        </Typography>
      </Box>
    </ButtonBase>
  );
}

interface FieldsProps {
  fields: FieldDefinition[];
  disabled?: boolean;
  useHostPathTextInput?: boolean;
  openDialogHandler?: OpenDialogHandler;
  grid?: boolean;
  overrides?: typeof TRAINING_TEXTS;
}

function Fields({ fields, disabled, useHostPathTextInput, openDialogHandler, grid, overrides, control }: FieldsProps & { control: ReturnType<typeof useConnectForm>['form']['control'] }) {
  const items = fields.map((field) => (
    <Controller
      key={field.id}
      name={field.id}
      control={control}
      render={({ field: bound, fieldState }) => {
        const input = (
          <FieldInput
            field={field}
            value={bound.value}
            onChange={bound.onChange}
            error={fieldState.error?.message}
            disabled={disabled}
            useHostPathTextInput={useHostPathTextInput}
            openDialogHandler={openDialogHandler}
            overrides={overrides}
          />
        );
        return grid ? (
          <Grid size={field.rowProps?.rowWidth ?? 12}>{input}</Grid>
        ) : (
          input
        );
      }}
    />
  ));
  return grid ? (
    <Grid container spacing={2} columns={12}>
      {items}
    </Grid>
  ) : (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>{items}</Box>
  );
}

function FilterChips({
  fields,
  description,
  ...rest
}: FieldsProps & { description?: string; control: ReturnType<typeof useConnectForm>['form']['control']; setValue(id: string, value: unknown): void; errors: Record<string, { message?: string } | undefined> }) {
  const values = useWatch({ control: rest.control }) as FormValues;
  const chips = filterChips(fields, values).map((chip) => ({ ...chip, error: rest.errors[chip.id]?.message }));
  return (
    <FilterChooser
      fields={fields}
      chips={chips}
      description={description}
      disabled={rest.disabled}
      isSet={(field) => hasValue(values[field.id])}
      onRemove={(id) => rest.setValue(id, undefined)}
      onAdd={(field, value) => rest.setValue(field.id, value)}
      useHostPathTextInput={rest.useHostPathTextInput}
      openDialogHandler={rest.openDialogHandler}
    />
  );
}

export function ConnectDatasetForm({
  onSubmit,
  podName,
  username,
  selectedDatasource,
  setSelectedDatasource,
  disabled = false,
  connectingDataset,
  openDialogHandler,
  checkIfDatasetExists,
  compatibleDatasources,
  showDivider = true,
  showDataProtectionTag = false,
  datasourceTilesDisabled = false,
  datasourceSelectionHeading,
  useHostPathTextInput = false,
  excludeDesktopOnlyDatasources = false,
  secretFieldsOptional = false,
  filtersDescription = '',
}: ConnectDatasetFormProps) {
  const flags = useTileFlags();
  const chipsMode = useFlagEnabled('datasetFiltersReworkEnabled');
  const offered = offeredDatasourceTypes(flags, { compatibleDatasources, excludeDesktopOnlyDatasources });
  const type = findDatasourceType(selectedDatasource);
  // The chosen tab belongs to the type it was chosen for; another type starts on its first tab.
  const [tabChoice, setTabChoice] = useState<{ typeKey?: string; tabId?: string }>({});
  const tabId = tabChoice.typeKey === type?.id && tabChoice.tabId ? tabChoice.tabId : type?.form.tabs?.[0]?.id;
  const setTabId = (next: string) => setTabChoice({ typeKey: type?.id, tabId: next });
  const [nameTaken, setNameTaken] = useState(false);
  const options = { typeKey: type?.id, podName, username, tabId, secretFieldsOptional, useHostPathTextInput };
  const { form, resetForTab, resetToEmpty, refill } = useConnectForm(options);
  const { control, handleSubmit, formState, setValue } = form;

  // The form of a connection that was under way when the form opened, restored once (the
  // form's own submission needs no refill: its values are still there).
  const refilled = useRef(!connectingDataset);
  useEffect(() => {
    if (!connectingDataset || refilled.current) return;
    refilled.current = true;
    const restored = refillFromConnecting(connectingDataset);
    if (restored.typeKey) setSelectedDatasource(restored.typeKey);
    refill(restored.values);
  }, [connectingDataset, refill, setSelectedDatasource]);

  // The name check, on every change of the identifier.
  const name = useWatch({ control, name: 'name' }) as unknown;
  const identifier = typeof name === 'string' && name.trim() !== '' ? datasetIdentifier({ podName: options.podName, name, username }) : undefined;
  const check = useMemo(() => (checkIfDatasetExists ? new NameCheck(checkIfDatasetExists, setNameTaken) : undefined), [checkIfDatasetExists]);
  useEffect(() => () => check?.stop(), [check]);
  useEffect(() => check?.update(identifier), [check, identifier]);

  // Another type starts from an empty form (not while a connection is under way).
  const choose = (key: string | undefined) => {
    setNameTaken(false);
    if (!connectingDataset && key !== selectedDatasource) resetToEmpty();
    setTabChoice({});
    setSelectedDatasource(key);
  };

  const heading = tilesHeading(datasourceSelectionHeading, compatibleDatasources);
  const submit = handleSubmit(async (values) => {
    if (!type) return;
    await onSubmit(datasetInputsFromForm(type.id, values));
  });

  if (!type) {
    return (
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        {showDataProtectionTag && <DataProtectionTag />}
        <Typography variant="subtitle1" component="h2">
          {heading}
        </Typography>
        <Grid container spacing={2} columns={2}>
          {offered.map((item) => (
            <Grid key={item.id} size={1}>
              <Tile type={item} disabled={datasourceTilesDisabled || disabled} onClick={() => choose(item.id)} />
            </Grid>
          ))}
        </Grid>
      </Box>
    );
  }

  const fieldProps = { control, disabled, useHostPathTextInput, openDialogHandler };
  const advanced = shownAdvancedFields(type, tabId);
  const training = shownTrainingFields(type, tabId);
  const values = form.getValues();
  const anyFilter = advanced.some((field) => hasValue(values[field.id]));
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      {showDataProtectionTag && <DataProtectionTag />}
      <Box>
        <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', mb: 1 }}>
          <Typography variant="overline">{chosenTileLabel(compatibleDatasources)}</Typography>
          <Button variant="text" size="sm" disabled={disabled || datasourceTilesDisabled} onClick={() => choose(undefined)}>
            Change
          </Button>
        </Box>
        <Tile type={type} selected />
      </Box>
      {type.infoWarning && <Alert variant="info">{type.infoWarning}</Alert>}
      {showDivider && <Divider />}
      <DatePickers>
        <Box component="form" id={CONNECT_DATASET_FORM_ID} noValidate onSubmit={(event) => void submit(event)} sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          <Controller
            name="name"
            control={control}
            render={({ field, fieldState }) => (
              <Box>
                <Typography component="label" htmlFor="dataset-name-input" variant="body2" sx={{ display: 'block', mb: 0.5, fontWeight: 500 }}>
                  Enter a dataset name
                </Typography>
                <MuiTextField
                  id="dataset-name-input"
                  size="small"
                  fullWidth
                  value={typeof field.value === 'string' ? field.value : ''}
                  onChange={field.onChange}
                  disabled={disabled}
                  error={!!fieldState.error}
                  helperText={fieldState.error?.message}
                  slotProps={{ htmlInput: { 'data-testid': 'dataset-name-input' } }}
                />
              </Box>
            )}
          />
          {nameTaken && <NameTakenWarning />}
          <Controller
            name="description"
            control={control}
            render={({ field }) => (
              <Box>
                <Typography component="label" htmlFor="dataset-description-input" variant="body2" sx={{ display: 'block', mb: 0.5, fontWeight: 500 }}>
                  Description (optional)
                </Typography>
                <MuiTextField
                  id="dataset-description-input"
                  size="small"
                  fullWidth
                  multiline
                  minRows={3}
                  maxRows={6}
                  value={typeof field.value === 'string' ? field.value : ''}
                  onChange={field.onChange}
                  disabled={disabled}
                  slotProps={{ htmlInput: { 'data-testid': 'dataset-description-input' } }}
                />
              </Box>
            )}
          />
          {type.form.tabs && (
            <Tabs
              value={tabId ?? type.form.tabs[0]?.id}
              onChange={(_, next: string) => {
                if (next === tabId) return;
                setTabId(next);
                resetForTab();
              }}
            >
              {type.form.tabs.map((tab) => (
                <Tab key={tab.id} value={tab.id} label={tab.title} disabled={disabled} />
              ))}
            </Tabs>
          )}
          <Fields fields={shownFields(type, tabId)} {...fieldProps} />
          {advanced.length > 0 &&
            (chipsMode ? (
              <FilterChips fields={advanced} description={filtersDescription} setValue={(id, value) => setValue(id, value, { shouldDirty: true })} errors={formState.errors} {...fieldProps} />
            ) : (
              <Box>
                <Typography variant="caption" color="text.secondary">
                  Filtering and training (optional)
                </Typography>
                <Accordion disableGutters variant="outlined" slotProps={{ transition: { unmountOnExit: true } }}>
                  <AccordionSummary expandIcon={<ExpandMore />}>
                    <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
                      <FilterAlt color={anyFilter ? 'primary' : 'action'} aria-hidden />
                      <Box>
                        <Typography variant="subtitle2">Filter files</Typography>
                        <Typography variant="body2" color="text.secondary">
                          Limit dataset by date, size, modality, and more
                        </Typography>
                      </Box>
                    </Box>
                  </AccordionSummary>
                  <AccordionDetails>
                    <Fields fields={advanced} grid {...fieldProps} />
                  </AccordionDetails>
                </Accordion>
              </Box>
            ))}
          {training.length > 0 && <Fields fields={training} overrides={TRAINING_TEXTS} {...fieldProps} />}
          {formState.errors.root?.message === VALIDATION_FAILED && <FormHelperText error>{VALIDATION_FAILED}</FormHelperText>}
        </Box>
      </DatePickers>
    </Box>
  );
}
