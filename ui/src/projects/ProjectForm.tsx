// The project form (create and edit): details, collaboration mode, buttons and the discard dialog.
// Checked on submit only; privileges decide only what it shows and sends.
import { useState, type ReactNode } from 'react';
import { Box, Checkbox, FormControlLabel, Radio, RadioGroup, Typography } from '@mui/material';
import { Controller, useForm, useWatch, type Resolver } from 'react-hook-form';
import { Button } from '../components/Button';
import { ConfirmationDialog } from '../components/Modal';
import { TextField } from '../components/TextField';
import { useFlagEnabled } from '../telemetry/flags';
import { COLLABORATION_MODES, modeOf, type CollaborationModeValue, type HubProject } from './projects';
import { createDefaults, editDefaults, hasPrivilege, modeOptions, submissionValues, validateProjectForm, type ProjectFormValues } from './projectForm';
import { useDefaultProjectImage } from './ProjectImage';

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

export function ProjectForm({ onSubmit, isLoading, initialData, editMode, handleDiscardAction, onProjectNameChange, projectOwner, superUserAccess, hasCollaborators = false, taskSection }: ProjectFormProps) {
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
      {text('metadata.description', 'Description', { multiline: true, tooltip: 'This field supports Markdown text', error: errors.metadata?.description?.message })}
      {text('metadata.organisation', 'Organisation (optional)')}
      {text('metadata.officialLink', 'Official link (optional)', { error: errors.metadata?.officialLink?.message })}
      {text('metadata.contactPerson', 'Contact email (optional)', {
        tooltip: 'Provide a contact email for collaborators to use if they have any queries about the project.',
        error: errors.metadata?.contactPerson?.message,
      })}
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

      {!editMode && taskSection}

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
