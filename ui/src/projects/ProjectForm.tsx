// The project form (create and edit): details, duration, image, collaboration mode, the trial
// criteria, the default usage limit, buttons and the discard dialog. Checked on submit only;
// privileges decide only what it shows and sends.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Box, Checkbox, FormControlLabel, MenuItem, Radio, RadioGroup, TextField as MuiTextField, Typography } from '@mui/material';
import { DatePicker } from '@mui/x-date-pickers/DatePicker';
import { Controller, useForm, useWatch, type Control, type Resolver } from 'react-hook-form';
import { useApiGet } from '../api/hooks';
import { Button } from '../components/Button';
import { DatePickers } from '../components/DatePickers';
import { ConfirmationDialog } from '../components/Modal';
import { TextField } from '../components/TextField';
import { useConfig } from '../config/ConfigProvider';
import { useFlagEnabled } from '../telemetry/flags';
import type { TaskTemplate } from './createProject';
import { COLLABORATION_MODES, modeOf, type CollaborationModeValue, type HubProject } from './projects';
import { createDefaults, dateValue, editDefaults, hasPrivilege, modeOptions, pickerDate, submissionValues, validateProjectForm, type ProjectFormValues } from './projectForm';
import { projectImageOptions } from './projectImages';
import { useDefaultProjectImage } from './ProjectImage';
import { TrialCriteriaEditor } from './TrialCriteriaEditor';

export interface ProjectFormProps {
  onSubmit: (values: Record<string, unknown>) => void;
  isLoading: boolean;
  initialData?: HubProject;
  editMode: boolean;
  handleDiscardAction: () => void;
  onProjectNameChange?: (name: string) => void;
  projectOwner: string;
  superUserAccess: boolean;
  hasCollaborators?: boolean;
  /** The create page's task section. */
  taskSection?: ReactNode;
  /** Create mode: the template chosen in the task section, as the hub answers it. */
  chosenTemplate?: TaskTemplate;
  /** Edit mode: the template of the project's latest task definition. */
  projectTaskTemplateId?: string;
}

const DATE_FORMAT = 'd MMM yyyy';

function DateField({ control, name, label, error }: { control: Control<ProjectFormValues>; name: 'metadata.beginDate' | 'metadata.endDate'; label: string; error?: string }) {
  return (
    <Controller
      control={control}
      name={name}
      render={({ field }) => (
        <DatePicker
          label={label}
          value={pickerDate(field.value)}
          onChange={(date) => field.onChange(dateValue(date))}
          format={DATE_FORMAT}
          slotProps={{ textField: { size: 'small', name, error: !!error, helperText: error || undefined, onBlur: field.onBlur }, field: { clearable: true } }}
        />
      )}
    />
  );
}

function ImageSelect({ control }: { control: Control<ProjectFormValues> }) {
  const { hubUrl } = useConfig();
  const options = projectImageOptions(hubUrl);
  return (
    <Controller
      control={control}
      name="imageUrl"
      render={({ field }) => (
        <MuiTextField
          select
          label="Project Image"
          size="small"
          fullWidth
          value={field.value ?? ''}
          onChange={(event) => field.onChange(event.target.value)}
          slotProps={{
            select: {
              displayEmpty: true,
              renderValue: (value) => {
                const option = options.find((entry) => entry.address === value);
                if (option) return option.name;
                return value ? String(value) : <Box component="span" sx={{ color: 'text.secondary' }}>Select an image</Box>;
              },
            },
            inputLabel: { shrink: true },
          }}
        >
          {options.map((option) => (
            <MenuItem key={option.name} value={option.address} sx={{ gap: 1.5 }}>
              {option.address.trim() ? (
                <Box component="img" src={option.address} alt="" sx={{ width: 60, height: 60, objectFit: 'cover', borderRadius: 1, bgcolor: 'grey.100' }} />
              ) : (
                <Box aria-hidden sx={{ width: 60, height: 60, borderRadius: 1, bgcolor: 'grey.100' }} />
              )}
              {option.name}
            </MenuItem>
          ))}
        </MuiTextField>
      )}
    />
  );
}


/** Errors as nested react-hook-form errors from the flat path table. */
const resolver: Resolver<ProjectFormValues> = async (values) => {
  const flat = validateProjectForm(values);
  const errors: Record<string, unknown> = {};
  for (const [path, message] of Object.entries(flat)) {
    const parts = path.split('.');
    let node = errors;
    for (const part of parts.slice(0, -1)) node = (node[part] ??= {}) as Record<string, unknown>;
    node[parts.at(-1)!] = { type: 'validate', message };
  }
  return Object.keys(flat).length ? { values: {}, errors: errors as never } : { values, errors: {} };
};

export function ProjectForm({
  onSubmit,
  isLoading,
  initialData,
  editMode,
  handleDiscardAction,
  onProjectNameChange,
  projectOwner,
  superUserAccess,
  hasCollaborators = false,
  taskSection,
  chosenTemplate,
  projectTaskTemplateId,
}: ProjectFormProps) {
  const defaultImage = useDefaultProjectImage();
  const dataScientistEnabled = useFlagEnabled('enableDataScientistRole');
  const [defaults] = useState(() => (editMode && initialData ? editDefaults(initialData, defaultImage) : createDefaults(defaultImage)));
  const initialMode = modeOf(defaults.metadata.rolesCanRunTasks, defaults.metadata.rolesCanRunTasksOnOwnPods, dataScientistEnabled);
  const { control, handleSubmit, setValue, formState } = useForm<ProjectFormValues>({ defaultValues: defaults, mode: 'onSubmit', reValidateMode: 'onSubmit', resolver });
  const [discardOpen, setDiscardOpen] = useState(false);
  const errors = formState.errors;
  const [runRoles, ownPodRoles] = useWatch({ control, name: ['metadata.rolesCanRunTasks', 'metadata.rolesCanRunTasksOnOwnPods'] });
  const mode = modeOf(runRoles, ownPodRoles, dataScientistEnabled);
  const managesOwners = editMode && hasPrivilege(projectOwner, 'MANAGE_PROJECT_OWNERS');
  const setsImage = hasPrivilege(projectOwner, 'SET_PROJECT_IMAGE_URL');
  const criteriaEnabled = useFlagEnabled('enableCsvUploadTrialsCriteria');
  const editsCriteria = editMode && criteriaEnabled && !!initialData && 'eligibilityCriteria' in initialData;
  const projectTemplate = useApiGet<TaskTemplate>(editsCriteria && projectTaskTemplateId ? `/api/task-templates/${encodeURIComponent(projectTaskTemplateId)}` : null);

  // Each chosen template starts its criteria and usage limit afresh; clearing the choice clears
  // them too (a limit typed for a template with models must not block one without).
  const chosenId = chosenTemplate?.id;
  const lastChosen = useRef(chosenId);
  useEffect(() => {
    if (editMode || lastChosen.current === chosenId) return;
    lastChosen.current = chosenId;
    setValue('eligibilityCriteria', []);
    setValue('usageLimit', '');
  }, [editMode, chosenId, setValue]);

  const submit = handleSubmit((values) =>
    onSubmit(submissionValues(values, { projectOwner, superUserAccess, editMode, projectHasEligibilityCriteria: !!initialData && 'eligibilityCriteria' in initialData })),
  );

  const text = (name: 'name' | 'metadata.description' | 'metadata.organisation' | 'metadata.officialLink' | 'metadata.contactPerson' | 'metadata.projectTerms', label: string, extra: { multiline?: boolean; tooltip?: string; onChange?: (v: string) => void; error?: string } = {}) => (
    <Controller
      control={control}
      name={name}
      render={({ field }) => (
        <TextField
          label={label}
          labelTooltip={extra.tooltip}
          name={name}
          value={field.value ?? ''}
          onChange={(value) => {
            field.onChange(value);
            extra.onChange?.(value);
          }}
          onBlur={field.onBlur}
          multiline={extra.multiline}
          minRows={extra.multiline ? 3 : undefined}
          error={extra.error}
          fullWidth
        />
      )}
    />
  );

  return (
    <Box component="form" noValidate onSubmit={(event) => void submit(event)} sx={{ display: 'flex', flexDirection: 'column', gap: 2, maxWidth: 720 }} aria-label="Project details">
      <Typography component="h3" variant="h6">
        Project details
      </Typography>
      {managesOwners && (
        <Controller control={control} name="newProjectOwner" render={({ field }) => <TextField label="Project Owner" placeholder="Enter username" value={field.value} onChange={field.onChange} fullWidth />} />
      )}
      {superUserAccess && (
        <Controller
          control={control}
          name="isDemo"
          render={({ field }) => <FormControlLabel control={<Checkbox checked={!!field.value} onChange={(event) => field.onChange(event.target.checked)} />} label="Make this a demo project" />}
        />
      )}
      {text('name', 'Project name', { onChange: onProjectNameChange, error: errors.name?.message })}
      {setsImage && <ImageSelect control={control} />}
      {text('metadata.description', 'Description', { multiline: true, tooltip: 'This field supports Markdown text', error: errors.metadata?.description?.message })}
      {text('metadata.organisation', 'Organisation (optional)')}
      {text('metadata.officialLink', 'Official link (optional)', { error: errors.metadata?.officialLink?.message })}
      {text('metadata.contactPerson', 'Contact email (optional)', {
        tooltip: 'Provide a contact email for collaborators to use if they have any queries about the project.',
        error: errors.metadata?.contactPerson?.message,
      })}
      <Box component="fieldset" sx={{ border: 0, p: 0, m: 0 }}>
        <Typography component="legend" variant="body2" sx={{ fontWeight: 600, mb: 1 }}>
          Duration (optional)
        </Typography>
        <DatePickers>
          <Box sx={{ display: 'flex', gap: 2, flexWrap: 'wrap' }}>
            <DateField control={control} name="metadata.beginDate" label="From" error={errors.metadata?.beginDate?.message} />
            <DateField control={control} name="metadata.endDate" label="To" error={errors.metadata?.endDate?.message} />
          </Box>
        </DatePickers>
      </Box>
      {text('metadata.projectTerms', 'Project terms (optional)', { multiline: true })}

      <Box component="fieldset" sx={{ border: 0, p: 0, m: 0 }}>
        <Typography component="legend" sx={{ fontWeight: 600 }}>
          Collaboration mode
        </Typography>
        <Typography variant="body2" color="text.secondary" sx={{ mb: 1 }}>
          Define how collaborators can run tasks across linked datasets. This determines who can run tasks and what visibility collaborators have.
        </Typography>
        <RadioGroup
          value={mode}
          onChange={(_, value) => {
            const roles = COLLABORATION_MODES[value as CollaborationModeValue];
            setValue('metadata.rolesCanRunTasks', roles.rolesCanRunTasks);
            setValue('metadata.rolesCanRunTasksOnOwnPods', roles.rolesCanRunTasksOnOwnPods);
          }}
        >
          {modeOptions({ dataScientistEnabled, editMode, hasCollaborators, initialMode }).map((option) => (
            <FormControlLabel
              key={option.mode}
              value={option.mode}
              disabled={option.disabled}
              control={<Radio />}
              label={
                <Box>
                  <Typography>{option.label}</Typography>
                  <Typography variant="body2" color="text.secondary">
                    {option.subLabel}
                  </Typography>
                </Box>
              }
            />
          ))}
        </RadioGroup>
      </Box>

      {editsCriteria && (
        <Controller
          control={control}
          name="eligibilityCriteria"
          render={({ field }) => <TrialCriteriaEditor definition={projectTemplate.data?.template} initialCriteria={defaults.eligibilityCriteria} onChange={field.onChange} />}
        />
      )}

      {!editMode && taskSection}
      {!editMode && criteriaEnabled && chosenTemplate && (
        <Controller
          control={control}
          name="eligibilityCriteria"
          render={({ field }) => <TrialCriteriaEditor key={chosenTemplate.id} definition={chosenTemplate.template} initialCriteria={[]} onChange={field.onChange} />}
        />
      )}
      {!editMode && Array.isArray(chosenTemplate?.models) && chosenTemplate.models.length > 0 && (
        <Box component="section" aria-labelledby="usage-limit-heading">
          <Typography id="usage-limit-heading" sx={{ fontWeight: 600 }}>
            Default model usage limit{' '}
            <Box component="span" sx={{ color: 'text.secondary', fontWeight: 400 }}>
              (optional)
            </Box>
          </Typography>
          <Typography variant="body2" color="text.secondary" sx={{ mb: 1 }}>
            Set a default limit to control model usage for each collaborator who joins this project
          </Typography>
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
            <Controller
              control={control}
              name="usageLimit"
              render={({ field }) => (
                <MuiTextField
                  size="small"
                  name="usageLimit"
                  value={field.value ?? ''}
                  onChange={(event) => field.onChange(event.target.value)}
                  onBlur={field.onBlur}
                  error={!!errors.usageLimit}
                  helperText={errors.usageLimit?.message}
                  slotProps={{ htmlInput: { 'aria-label': 'Default model usage limit', inputMode: 'numeric' } }}
                />
              )}
            />
            <Typography variant="body2">inferences / collaborator</Typography>
          </Box>
        </Box>
      )}

      <Box sx={{ display: 'flex', gap: 1, justifyContent: 'flex-end' }}>
        <Button variant="outlined" disabled={isLoading} onClick={() => setDiscardOpen(true)}>
          Cancel
        </Button>
        <Button type="submit" isLoading={isLoading} loadingText={editMode ? 'Saving details' : 'Creating project'}>
          {editMode ? 'Save details' : 'Create project'}
        </Button>
      </Box>
      <ConfirmationDialog
        open={discardOpen}
        heading="Cancel"
        description={editMode ? 'Are you sure you would like to cancel editing this project? Any changes will be lost.' : 'Are you sure you would like to cancel and discard this project?'}
        cancelText="No, go back"
        confirmText="Yes, Discard"
        confirmProps={{ actionType: 'danger' }}
        onCancel={() => setDiscardOpen(false)}
        onConfirm={() => {
          setDiscardOpen(false);
          handleDiscardAction();
        }}
      />
    </Box>
  );
}
