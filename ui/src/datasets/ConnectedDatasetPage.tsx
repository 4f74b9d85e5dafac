// `/:uname/datasets/:datasetName/connected-dataset`: the page after a dataset connected here,
// offering to link it to a project once its compatibility with the project's task is known.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Box, List, ListItem, Skeleton, Typography } from '@mui/material';
import { useNavigate, useParams } from 'react-router';
import { useApiGet, useApiSend } from '../api/hooks';
import { useSession } from '../auth/AuthProvider';
import { Alert, type AlertVariant } from '../components/Alert';
import { Button } from '../components/Button';
import { Card } from '../components/Labels';
import { Link } from '../components/Misc';
import { Modal } from '../components/Modal';
import { Select } from '../components/Select';
import { PodState, type CompatibilityResult, type TaskDefinitionEntry, type TaskRequestBuilder } from '../orchestrator/client';
import { useOrchestratorClient } from '../orchestrator/useOrchestratorClient';
import { useLocalPod } from '../pods/LocalPodProvider';
import { projectHref } from '../projects/projects';
import { buildTaskRequest } from '../tasks/taskDefinition';
import { useToasts } from '../toasts/Toasts';
import { buildCompatibilityAlert, compatibleDatasourcesOf, NOT_ONLINE_COMPATIBILITY, taskCompatibility, type CompatibilityAlert } from './compatibility';
import { activeDatasetDetails } from './listItems';
import { useLocalDatasets } from './localView';
import { datasetRecordPath, type DatasetRecord } from './useDatasetPageData';

export const NAVIGATION_DELAY_MS = 500;

interface PublishedProject {
  id: string;
  name?: string;
  metadata?: { description?: unknown };
}

const ALERT_VARIANT: Record<CompatibilityAlert['colour'], AlertVariant> = { success: 'success', info: 'info2', error: 'error' };

export function CompatibilityAlertView({ alert }: { alert: CompatibilityAlert }) {
  return (
    <Alert variant={ALERT_VARIANT[alert.colour]}>
      <strong>{alert.heading}</strong>
      {alert.body !== undefined && (
        <Box sx={{ mt: 1 }} data-testid="compatibility-body">
          {alert.bodyHeading && <Typography sx={{ fontWeight: 600 }}>{alert.bodyHeading}</Typography>}
          {typeof alert.body === 'string' ? (
            <Typography>{alert.body}</Typography>
          ) : (
            alert.body.map((block) => (
              <Box key={block.heading} sx={{ mt: 1 }}>
                <Typography sx={{ fontWeight: 600 }}>{block.heading}</Typography>
                {'text' in block ? (
                  <Typography>{block.text}</Typography>
                ) : (
                  <List dense sx={{ listStyleType: 'disc', pl: 3 }}>
                    {block.items.map((item, index) => (
                      <ListItem key={index} sx={{ display: 'list-item', p: 0 }}>
                        {item}
                      </ListItem>
                    ))}
                  </List>
                )}
              </Box>
            ))
          )}
        </Box>
      )}
    </Alert>
  );
}

export function ConnectedDatasetPage() {
  const { datasetName = '' } = useParams();
  const session = useSession();
  const username = session.username ?? '';
  const navigate = useNavigate();
  const local = useLocalDatasets();
  const pod = useLocalPod();
  const { addSuccessToast, addToast } = useToasts();
  const record = useApiGet<DatasetRecord>(username ? datasetRecordPath(username, datasetName) : null);
  const [open, setOpen] = useState(false);
  const [projectId, setProjectId] = useState<string | null>(null);
  const [alert, setAlert] = useState<CompatibilityAlert | 'checking' | undefined>(undefined);
  const projects = useApiGet<{ projects?: PublishedProject[] }>(open ? '/api/projects?projectStatus=PUBLISHED' : null);
  const builder = useCallback<TaskRequestBuilder>(
    ({ definition, datasetName: name, projectId: project }) => buildTaskRequest(definition, project, [`${username}/${name}`], true, username) as ReturnType<TaskRequestBuilder>,
    [username],
  );
  const client = useOrchestratorClient(builder);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const check = useRef(0);

  const name = record.data?.podDisplayName || datasetName;
  const options = useMemo(
    () =>
      (projects.data?.projects ?? []).map((project) => ({
        value: project.id,
        label: project.name ?? project.id,
        after: typeof project.metadata?.description === 'string' ? <Typography variant="body2" color="text.secondary">{project.metadata.description}</Typography> : undefined,
      })),
    [projects.data],
  );

  const definitionsOf = useApiSend<{ results?: TaskDefinitionEntry[] }>({ method: 'GET' });
  const choose = async (id: string | null) => {
    setProjectId(id);
    if (!id) return setAlert(undefined);
    const mine = ++check.current;
    setAlert('checking');
    let answer: CompatibilityResult;
    let definitions: TaskDefinitionEntry[] | undefined;
    try {
      const list = await definitionsOf.sendRequest(`/api/projects/${encodeURIComponent(id)}/task-definitions`);
      definitions = list?.results;
      answer =
        pod.localPod.podState === PodState.READY
          ? await client.checkCompatibility(datasetName, id, definitions)
          : NOT_ONLINE_COMPATIBILITY;
    } catch (cause) {
      answer = { success: false, error: cause instanceof Error ? cause.message : String(cause) };
    }
    if (mine !== check.current) return;
    const definition = definitions?.[definitions.length - 1]?.definition ?? undefined;
    const details = record.data
      ? activeDatasetDetails(record.data, {
          username,
          podData: local.podData,
          podStateKnown: local.podState !== undefined,
          loadingLocalPodData: local.loadingLocalPodData,
          task: local.task,
          localState: (n) => local.datasetStatus(n),
        })
      : {};
    setAlert(
      buildCompatibilityAlert(answer, {
        datasource: details.datasource,
        compatibleDatasourcesToTask: compatibleDatasourcesOf(definition),
        taskCompatibility: taskCompatibility({ datasource: details.datasource, isEhrConfigured: record.data?.isEhrConfigured === true }, definition),
      }),
    );
  };

  const link = useApiSend({
    method: 'PUT',
    onSuccess: () => {
      addSuccessToast('Your dataset has been linked to the project successfully.');
      const target = projectId ? projectHref(projectId) : '/projects';
      timer.current = setTimeout(() => void navigate(target), NAVIGATION_DELAY_MS);
    },
    onFailure: (error) => addToast({ type: 'error', title: 'Dataset link error', content: `There was an error while linking this dataset: ${error}` }),
  });

  const projectList = projects.data?.projects ?? [];
  return (
    <Box sx={{ p: 3, display: 'flex', flexDirection: 'column', gap: 2 }} data-testid="connected-dataset-page">
      <Typography variant="h2" component="h2">
        Dataset Connected
      </Typography>
      <Card variant="info" sx={{ p: 3, display: 'flex', flexDirection: 'column', gap: 1 }}>
        <Link to="/">See all projects</Link>
        <Typography variant="h4">Dataset successfully connected</Typography>
        {record.isLoading ? (
          <>
            <Skeleton width="80%" />
            <Skeleton width="60%" />
          </>
        ) : (
          <>
            <Typography>
              Your dataset <strong>{name}</strong> has been successfully connected and can now be linked to projects.
            </Typography>
            <Typography>
              {'Click the button below to link this dataset to a project, or skip linking and see '}
              <Link to="/">all projects</Link>.
            </Typography>
          </>
        )}
        <Box>
          <Button onClick={() => setOpen(true)}>Link dataset to project</Button>
        </Box>
      </Card>
      <Modal
        open={open}
        heading="Select project to link"
        onClose={() => setOpen(false)}
        footer={
          <>
            <Button variant="text" onClick={() => setOpen(false)}>
              Cancel
            </Button>
            <Button
              disabled={!projectList.length || !projectId}
              isLoading={link.isLoading}
              loadingText="Linking"
              onClick={() => void link.sendRequest(`/api/projects/${encodeURIComponent(projectId!)}/pod`, { podOwnerId: session.sub, podName: datasetName })}
            >
              Link dataset
            </Button>
          </>
        }
      >
        {projects.error ? (
          <Alert variant="error">{`There was an error fetching the list of projects: ${projects.error.message}`}</Alert>
        ) : !projects.isLoading && !projectList.length ? (
          <Box>
            <Select label="Select a project to link to this dataset" placeholder="Search" options={[]} value={null} onChange={() => undefined} />
            <Typography sx={{ mt: 1 }}>
              {'No projects available. '}
              <Link to="/projects/create-project">Create a project</Link>
              {' to link this dataset.'}
            </Typography>
          </Box>
        ) : (
          <Select
            label="Select a project to link to the dataset"
            placeholder="Select a project to link to the dataset"
            isLoading={projects.isLoading}
            options={options}
            value={projectId}
            onChange={(value) => void choose(value)}
          />
        )}
        <Box sx={{ mt: 2 }} aria-live="polite">
          {alert === 'checking' ? <Alert variant="loading">Checking compatibility ...</Alert> : alert ? <CompatibilityAlertView alert={alert} /> : null}
        </Box>
      </Modal>
    </Box>
  );
}
