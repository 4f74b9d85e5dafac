// `/projects/create-project`: the project form in create mode with the task picker; a template
// with a chosen model is read first so that the model goes with the project as its variable.
import { useState, type ReactNode } from 'react';
import { Autocomplete, Box, Checkbox, FormControlLabel, TextField as MuiTextField, Typography } from '@mui/material';
import { useNavigate } from 'react-router';
import { useApiGet, useApiSend } from '../api/hooks';
import { useApiContext } from '../api/ApiProvider';
import { useSession } from '../auth/AuthProvider';
import { Button } from '../components/Button';
import { Card, Tag } from '../components/Labels';
import { Modal } from '../components/Modal';
import { CheckboxSelect } from '../components/CheckboxSelect';
import { useDebounced } from '../components/Select';
import { ClampedText, cutText } from '../components/Text';
import { Link } from '../components/Misc';
import { useConfig } from '../config/ConfigProvider';
import { useLogReport } from '../logReport/useLogReport';
import { offeredTaskTypes, taskTypeName } from '../tasks/taskTypes';
import { useHubCaller } from '../tasks/hub';
import { useFlag } from '../telemetry/flags';
import { useToasts } from '../toasts/Toasts';
import { huggingFaceModelPage, isHuggingFace, modelVariableOf, planCreate, taskTemplatesPath, type ModelChoice, type TaskTemplate } from './createProject';
import { ProjectForm } from './ProjectForm';
import { PLATFORM_ACCOUNT, projectHref, tagLabel } from './projects';
import { hubTaskLink, type ModelUsed } from './useProject';
import { ModelCard } from './shared/ModelCard';
import { HuggingFaceModelSearch } from './shared/HuggingFaceModelSearch';
import { absoluteOnHub, platformModelLink } from './shared/modelCards';

const CREATE_FAILED = 'An unexpected error occurred while creating this project';

interface Chosen {
  template: TaskTemplate;
  choice: ModelChoice;
}

/** The template's models, read as the project's models are. */
const templateModels = (template: TaskTemplate): ModelUsed[] =>
  (template.models ?? []).filter((model): model is ModelUsed => typeof model === 'object' && model !== null && typeof (model as ModelUsed).name === 'string');

/**
 * The chosen task: what it is, where it lives on the hub, its models and chips. On the form it
 * has an edit button and shows the chosen model; in the dialog it holds the model specification.
 */
function ChosenTaskCard({ chosen, onEdit, onRemove, children, testId = 'chosen-task' }: { chosen: Chosen; onEdit?: () => void; onRemove: () => void; children?: ReactNode; testId?: string }) {
  const { hubUrl, settings } = useConfig();
  const { template, choice } = chosen;
  const details = hubTaskLink(template.ownerUsername && template.slug ? { ownerUsername: template.ownerUsername, slug: template.slug } : undefined);
  const models = templateModels(template);
  return (
    <Card data-testid={testId} sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography sx={{ fontWeight: 600 }}>{template.title}</Typography>
          {template.ownerUsername && (
            <Typography variant="body2" color="text.secondary">
              {template.ownerUsername}
            </Typography>
          )}
        </Box>
        {details && (
          <Link href={`${hubUrl}${details}`} showExternalIcon>
            View task details
          </Link>
        )}
        {onEdit && (
          <Button variant="text" size="sm" onClick={onEdit} aria-label="Edit task">
            Edit
          </Button>
        )}
        <Button variant="text" size="sm" actionType="danger" onClick={onRemove} aria-label="Remove task">
          Remove
        </Button>
      </Box>
      {template.description && <ClampedText text={template.description} maxLines={4} color="text.secondary" />}
      {models.length > 0 && (
        <Box>
          <Typography variant="body2" sx={{ fontWeight: 600 }}>
            Models used
          </Typography>
          <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', mt: 0.5 }}>
            {models.map((model) => {
              const link = platformModelLink(model, {});
              return <ModelCard key={`${model.ownerName}/${model.name}:${model.version}`} name={model.name} version={model.version} ownerName={model.ownerName} isPrivate={model.isPrivate} link={link && absoluteOnHub(link, hubUrl)} testId="template-model-card" />;
            })}
          </Box>
        </Box>
      )}
      {(template.tags?.length ?? 0) > 0 && (
        <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap' }}>
          {template.tags!.map((tag) => (
            <Tag key={tag} content={tagLabel(tag)} />
          ))}
        </Box>
      )}
      {!children && choice.selectedModelId && (
        <Box>
          <Typography variant="body2" sx={{ fontWeight: 600 }}>
            Models used
          </Typography>
          <Link href={huggingFaceModelPage(settings.huggingFaceUrl, choice.selectedModelId)} showExternalIcon>
            {choice.selectedModelId}
          </Link>
          {choice.modelDefault && <Typography variant="body2">Allow model selection after creating the project</Typography>}
        </Box>
      )}
      {children}
    </Card>
  );
}

function TaskPicker({ username, chosen, onChange }: { username: string; chosen?: Chosen; onChange: (chosen: Chosen | undefined) => void }) {
  const searchUsernames = useFlag('taskTemplatesSearchUsernames');
  const [open, setOpen] = useState(false);
  const [types, setTypes] = useState<string[]>([]);
  const [title, setTitle] = useState('');
  const [draft, setDraft] = useState<Chosen | undefined>(chosen);
  const reportTitle = useDebounced<string>(setTitle);
  const templates = useApiGet<{ results?: TaskTemplate[] }>(open ? taskTemplatesPath(username, searchUsernames, types, title) : null);
  const detail = useApiGet<TaskTemplate>(draft ? `/api/task-templates/${encodeURIComponent(draft.template.id)}` : null);
  const variable = modelVariableOf(detail.data?.template ?? draft?.template.template);
  const huggingFace = isHuggingFace(variable);
  const choice = draft?.choice;
  const required = huggingFace && !choice?.modelDefault;
  const blocked = !draft ? 'Please select a task template' : required && !choice?.selectedModelId ? 'Please specify model or allow model selection after creating the project' : undefined;
  const setChoice = (change: Partial<ModelChoice>) =>
    setDraft((current) => current && { ...current, choice: { ...current.choice, modelSlugVariable: huggingFace ? variable?.name : undefined, ...change, required: huggingFace && !(change.modelDefault ?? current.choice.modelDefault) } });

  const close = () => {
    setOpen(false);
    if (!chosen) setDraft(undefined);
  };

  return (
    <Box component="section" aria-labelledby="add-task-heading">
      <Typography id="add-task-heading" component="h3" variant="h6" sx={{ mb: 1 }}>
        Add Task
      </Typography>
      {chosen ? (
        <ChosenTaskCard chosen={chosen} onEdit={() => setOpen(true)} onRemove={() => onChange(undefined)} />
      ) : (
        <Button variant="outlined" sx={{ borderStyle: 'dashed', width: '100%' }} onClick={() => setOpen(true)}>
          + Add an analysis or training task
        </Button>
      )}
      <Modal
        open={open}
        heading="Select Task"
        size="lg"
        onClose={close}
        footer={
          <>
            <Button variant="text" onClick={close}>
              Cancel
            </Button>
            <Button
              disabled={!!blocked}
              disabledReason={blocked}
              onClick={() => {
                onChange(draft);
                setOpen(false);
              }}
            >
              Select task
            </Button>
          </>
        }
      >
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          <Typography>Search for tasks by the type and name of the task.</Typography>
          <Box sx={{ display: 'flex', gap: 1 }}>
            <CheckboxSelect
              label="Type"
              displayEmpty
              minWidth={180}
              options={offeredTaskTypes().map((type) => ({ value: type.value, label: type.displayName }))}
              value={types}
              onChange={setTypes}
              renderValue={(selected) => `Type: ${selected.length ? cutText(selected.map((value) => taskTypeName(value) ?? value).join(', '), 20) : 'All'}`}
            />
            <Autocomplete
              sx={{ flex: 1 }}
              options={templates.data?.results ?? []}
              getOptionLabel={(option) => option.title ?? option.id}
              isOptionEqualToValue={(a, b) => a.id === b.id}
              filterOptions={(options) => options}
              loading={templates.isLoading}
              loadingText="Fetching task templates ..."
              noOptionsText="No task templates found"
              value={draft?.template ?? null}
              onChange={(_, template) => setDraft(template ? { template, choice: { required: false, modelDefault: false } } : undefined)}
              onInputChange={(_, text, reason) => {
                if (reason === 'input') reportTitle(text);
              }}
              renderOption={(props, option) => (
                <li {...props} key={option.id}>
                  <Box>
                    <Typography>{option.title}</Typography>
                    <Typography variant="body2" color="text.secondary">
                      {option.description}
                    </Typography>
                    <Box sx={{ display: 'flex', gap: 0.5 }}>
                      {option.ownerUsername && <Tag content={option.ownerUsername} variant="white" />}
                      {taskTypeName(option.type) && <Tag content={taskTypeName(option.type)} />}
                    </Box>
                  </Box>
                </li>
              )}
              renderInput={(params) => <MuiTextField {...params} size="small" placeholder="Search task template" slotProps={{ ...params.slotProps, htmlInput: { ...params.slotProps.htmlInput, 'aria-label': 'Search task template' } }} />}
            />
          </Box>
          {draft && (
            <ChosenTaskCard chosen={draft} testId="task-in-dialog" onRemove={() => setDraft(undefined)}>
              {variable && huggingFace && (
                <Box sx={{ mt: 2, display: 'flex', flexDirection: 'column', gap: 1 }}>
                  <Typography sx={{ fontWeight: 600 }}>Specify model</Typography>
                  <HuggingFaceModelSearch variable={variable} value={choice?.selectedModelId} onChange={(id) => setChoice({ selectedModelId: id })} />
                  <FormControlLabel
                    control={<Checkbox checked={!!choice?.modelDefault} onChange={(event) => setChoice({ modelDefault: event.target.checked })} />}
                    label="Allow model selection after creating the project"
                  />
                  <Typography variant="body2" color="text.secondary">
                    Check this option if you plan to evaluate different models within the project,
                    <br />
                    such as for assessing model quality or conducting comparative analysis.
                  </Typography>
                </Box>
              )}
              {isPlainTemplate(detail.data?.template) && (
                <Typography variant="body2" sx={{ mt: 1 }}>
                  This task has configurable parameters. You can review and update the parameter values once the project is created.
                </Typography>
              )}
            </ChosenTaskCard>
          )}
        </Box>
      </Modal>
    </Box>
  );
}

const isPlainTemplate = (definition: unknown) =>
  typeof definition === 'object' && definition !== null && typeof (definition as { template?: unknown }).template === 'object' && Object.keys((definition as { template: object }).template ?? {}).length > 0;

export function CreateProjectPage() {
  const { username } = useSession();
  if (!username) return null;
  return <CreateProject username={username} />;
}

function CreateProject({ username }: { username: string }) {
  const navigate = useNavigate();
  const hub = useHubCaller();
  const { installationUuid } = useApiContext();
  const { showErrorLogToast } = useLogReport();
  const { addSuccessToast } = useToasts();
  const [chosen, setChosen] = useState<Chosen | undefined>(undefined);
  const [reading, setReading] = useState(false);
  const create = useApiSend<{ projectId?: string }>({ url: '/api/projects', method: 'POST' });
  // The chosen template as the hub answers it (its models and definition), the picker's entry until then.
  const chosenRead = useApiGet<TaskTemplate>(chosen ? `/api/task-templates/${encodeURIComponent(chosen.template.id)}` : null);
  const chosenTemplate = chosen ? (chosenRead.data?.id === chosen.template.id ? { ...chosen.template, ...chosenRead.data } : chosen.template) : undefined;

  const submit = async (values: Record<string, unknown>) => {
    const withTask = { ...values, taskTemplateId: chosen?.template.id ?? '' };
    setReading(true);
    const plan = await planCreate(withTask, chosen?.choice, async (id) => {
      const answer = await hub<TaskTemplate>('GET', `/api/task-templates/${encodeURIComponent(id)}`);
      return answer.ok ? answer.data : undefined;
    }).finally(() => setReading(false));
    if ('failure' in plan) {
      // Nothing is posted; the form keeps what was typed.
      showErrorLogToast({ errorMessage: CREATE_FAILED, installationUuid });
      return;
    }
    const answer = await create.sendRequest(undefined, plan.post);
    if (answer && typeof answer === 'object' && !create.error && !('errorMessage' in answer)) {
      addSuccessToast('New project created successfully.');
      if (answer.projectId) void navigate(projectHref(answer.projectId));
    } else {
      showErrorLogToast({ errorMessage: CREATE_FAILED, installationUuid });
    }
  };

  return (
    <Box sx={{ display: 'flex', gap: 3 }}>
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, mb: 3 }}>
          <Typography variant="h2" component="h2" sx={{ flex: 1 }}>
            Create project
          </Typography>
          <Button variant="outlined" onClick={() => void navigate('/')}>
            Back to projects
          </Button>
        </Box>
        <ProjectForm
          editMode={false}
          projectOwner={username}
          superUserAccess={username === PLATFORM_ACCOUNT}
          isLoading={create.isLoading || reading}
          onSubmit={(values) => void submit(values)}
          handleDiscardAction={() => void navigate(-1)}
          taskSection={<TaskPicker username={username} chosen={chosen} onChange={setChosen} />}
          chosenTemplate={chosenTemplate}
        />
      </Box>
      <Box aria-hidden sx={{ width: (theme) => theme.spacing(110), display: 'none', '@media (min-width: 1301px)': { display: 'block' } }} />
    </Box>
  );
}
