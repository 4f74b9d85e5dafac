// `/tasks/create-task` and `/tasks/[taskTemplateId]`: creating a task template, and one template's
// summary and YAML, which its owner edits (tags alone update it, anything else makes a new
// version).
import { useRef, useState } from 'react';
import { Box, IconButton, Menu, MenuItem, Skeleton, Stack, Typography } from '@mui/material';
import MoreHoriz from '@mui/icons-material/MoreHoriz';
import Edit from '@mui/icons-material/Edit';
import { dump } from 'js-yaml';
import { useNavigate, useParams } from 'react-router';
import { useApiContext } from '../api/ApiProvider';
import { useApiGet, useApiSend } from '../api/hooks';
import { isHubFailure } from '../api/request';
import { useSession } from '../auth/AuthProvider';
import { Button } from '../components/Button';
import { CodeEditor } from '../components/CodeEditor';
import { Card, Tag } from '../components/Labels';
import { CopyButton } from '../components/Misc';
import { PageHeading } from '../components/PageHeading';
import { saveAs } from '../files/saveAs';
import { useLogReport } from '../logReport/useLogReport';
import { TaskSummary } from '../projects/shared/TaskSummary';
import type { TaskDefinition } from '../tasks/taskDefinition';
import { isTaskTypeValue } from '../tasks/taskTypes';
import { logger } from '../telemetry/logger';
import { useToasts } from '../toasts/Toasts';
import { useTitle } from '../util/useTitle';
import { TaskTemplateForm, type TemplateSubmission } from './TaskTemplateForm';
import { editDecision, INVALID_YAML, isTemplateObject, templateByIdPath, templateFileName, templatePath, templateSlug } from './templates';

interface TaskTemplate {
  id: string;
  title?: string;
  description?: string;
  type?: string;
  template?: unknown;
  tags?: string[] | null;
  version?: number | string;
  ownerUsername?: string;
  slug?: string;
  models?: unknown[];
  sampleDatasetDownloadUrl?: string;
}

const CREATE_FAILED = 'An unexpected error occurred while creating this task template';

export function CreateTaskPage() {
  useTitle('Create task - Corvanta');
  const { username } = useSession();
  const navigate = useNavigate();
  const toasts = useToasts();
  const { showErrorLogToast } = useLogReport();
  const { installationUuid } = useApiContext();
  const create = useApiSend<{ id?: string } | { success: false; errorMessage: string }>({ url: '/api/task-templates', method: 'POST' });
  if (!username) return null;

  const submit = async (values: TemplateSubmission) => {
    if (!isTaskTypeValue(values.type)) {
      toasts.addToast({ type: 'error', content: 'Invalid task type selected' });
      return;
    }
    if (!isTemplateObject(values.templateObject)) {
      toasts.addToast({ type: 'error', content: 'Template must be a YAML object (mapping)' });
      return;
    }
    try {
      const template = JSON.parse(JSON.stringify(values.templateObject)) as unknown;
      const answer = await create.sendRequestBody({ title: values.title, description: values.description, type: values.type, template, tags: values.tags, slug: templateSlug(values.title) });
      if (answer && 'id' in answer && answer.id) {
        toasts.addToast({ type: 'success', content: `Task template ${values.title} has been created.` });
        void navigate(`/tasks/${encodeURIComponent(answer.id)}`);
        return;
      }
      const reason = isHubFailure(answer) ? answer.errorMessage : undefined;
      toasts.addToast({ type: 'error', content: reason ? `Failed to create task template: ${reason}` : 'Failed to create task template' });
      showErrorLogToast({ errorMessage: reason ?? CREATE_FAILED, installationUuid });
    } catch (error) {
      logger.error('Could not create the task template', undefined, error);
      toasts.addToast({ type: 'error', content: `${CREATE_FAILED}.` });
    }
  };

  return (
    <Box sx={{ display: 'flex', gap: 3 }}>
      <Stack spacing={2} sx={{ flex: 1, minWidth: 0 }}>
        <PageHeading
          heading="Create task"
          actions={
            <Button variant="outlined" onClick={() => void navigate('/tasks')}>
              Back to tasks
            </Button>
          }
        />
        <TaskTemplateForm isSubmitting={create.isLoading} onSubmit={(values) => void submit(values)} onCancel={() => void navigate('/tasks')} />
      </Stack>
      <Box aria-hidden sx={{ width: (theme) => theme.spacing(60), display: { xs: 'none', xl: 'block' } }} />
    </Box>
  );
}

export function TaskTemplatePage() {
  const { taskTemplateId = '' } = useParams();
  const { username } = useSession();
  const navigate = useNavigate();
  const toasts = useToasts();
  const [editing, setEditing] = useState(false);
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const read = useApiGet<TaskTemplate>(templateByIdPath(taskTemplateId));
  const owner = read.data?.ownerUsername;
  const slug = read.data?.slug;
  const send = useApiSend<{ id?: string } | TaskTemplate>({ method: 'POST' });
  const patchFailed = useRef(false);
  const patch = useApiSend<unknown>({ method: 'PATCH', onFailure: () => void (patchFailed.current = true) });
  useTitle(read.data?.title ? `${read.data.title} - Corvanta` : 'Task - Corvanta');

  if (read.error)
    return (
      <Card variant="error" data-testid="template-load-error">
        <Typography variant="h6" component="h2">
          Unexpected error
        </Typography>
        <Typography>{`There was an unexpected error while loading the task template. Details: ${read.error.message}`}</Typography>
        <Button variant="outlined" onClick={() => void read.sendRequest()} sx={{ mt: 1 }}>
          Try again
        </Button>
      </Card>
    );

  const template = read.data;
  const isOwner = !!owner && !!slug && username === owner;
  const yaml = template?.template !== undefined ? dump(template.template) : '';
  const fileName = templateFileName(username, slug, template?.version);

  const submitEdit = async (values: TemplateSubmission) => {
    if (!template || !owner || !slug) return;
    try {
      const decision = editDecision(
        { title: template.title ?? '', description: template.description ?? '', type: template.type ?? '', template: template.template, tags: template.tags },
        { title: values.title, description: values.description, type: values.type, template: values.templateObject, tags: values.tags },
      );
      if (decision.kind === 'invalid-type') {
        toasts.addToast({ type: 'error', content: 'Invalid task type selected' });
        return;
      }
      if (decision.kind === 'nothing') {
        setEditing(false);
        return;
      }
      if (decision.kind === 'tags') {
        patchFailed.current = false;
        await patch.sendRequest(templatePath(owner, slug), { tags: decision.tags });
        if (!patchFailed.current) {
          toasts.addToast({ type: 'success', content: 'Task template updated.' });
          await read.sendRequest();
          setEditing(false);
        } else toasts.addToast({ type: 'error', content: 'Failed to update task template' });
        return;
      }
      const created = await send.sendRequest(templatePath(owner, slug), decision.body);
      if (created && 'id' in created && created.id) {
        toasts.addToast({ type: 'success', content: 'New task version created.' });
        setEditing(false);
        void navigate(`/tasks/${encodeURIComponent(created.id)}`);
      } else toasts.addToast({ type: 'error', content: 'Failed to create new task version' });
    } catch {
      toasts.addToast({ type: 'error', content: INVALID_YAML });
    }
  };
  return (
    <Stack spacing={2}>
      <PageHeading
        heading={template ? template.title : <Skeleton width={240} />}
        tags={
          template && (
            <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
              {template.version !== undefined && <Tag content={`v${template.version}`} />}
              {owner && slug && (
                <Box sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
                  <Tag content={`Task ID ${owner}/${slug}`} />
                  <CopyButton value={`${owner}/${slug}`} />
                </Box>
              )}
            </Box>
          )
        }
        actions={
          isOwner && !editing ? (
            <>
              <IconButton aria-label="Task actions" data-testid="task-details-ellipsis" onClick={(event) => setMenu(event.currentTarget)}>
                <MoreHoriz />
              </IconButton>
              <Menu anchorEl={menu} open={!!menu} onClose={() => setMenu(null)}>
                <MenuItem
                  onClick={() => {
                    setMenu(null);
                    setEditing(true);
                  }}
                >
                  <Edit fontSize="small" sx={{ mr: 1 }} />
                  Edit task
                </MenuItem>
              </Menu>
            </>
          ) : undefined
        }
      />
      {editing && template ? (
        <TaskTemplateForm
          editMode
          initial={{ title: template.title ?? '', description: template.description ?? '', type: template.type ?? '', templateText: yaml, tags: template.tags ?? [] }}
          isSubmitting={send.isLoading || patch.isLoading}
          onSubmit={(values) => void submitEdit(values)}
          onCancel={() => setEditing(false)}
        />
      ) : (
        <>
          <TaskSummary
            description={template?.description}
            models={template?.models as never}
            task={(isTemplateObject(template?.template) ? template.template.task : undefined) as TaskDefinition | undefined}
            username={username}
            sampleDatasetUrl={template?.sampleDatasetDownloadUrl}
            isLoading={!template}
          />
          <CodeEditor label="Task template" value={yaml} readOnly autoHeight isLoading={!template} showDownloadButton downloadFileName={fileName} onDownload={() => void saveAs({ name: 'task template', defaultPath: fileName, content: yaml, toast: toasts.addToast })} />
        </>
      )}
    </Stack>
  );
}
