// `/projects/[projectID]`: the header with its chips and actions, the tabs the user's role allows,
// the join panel, edit mode and the Details tab. Every other tab's body is its own file in `tabs/`.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { Box, IconButton, Menu, MenuItem, Skeleton, Tooltip, Typography } from '@mui/material';
import MoreVert from '@mui/icons-material/MoreVert';
import Edit from '@mui/icons-material/Edit';
import MenuBook from '@mui/icons-material/MenuBook';
import Assignment from '@mui/icons-material/Assignment';
import People from '@mui/icons-material/People';
import { useNavigate, useParams, useSearchParams } from 'react-router';
import { useSession } from '../auth/AuthProvider';
import { Button } from '../components/Button';
import { Card, Tag } from '../components/Labels';
import { ConfirmationDialog } from '../components/Modal';
import { Markdown } from '../components/Markdown';
import { Link } from '../components/Misc';
import { useConfig } from '../config/ConfigProvider';
import { useFlagEnabled } from '../telemetry/flags';
import { JoinPanel } from './JoinPanel';
import { ProjectForm } from './ProjectForm';
import { ProjectImage } from './ProjectImage';
import { RowTagView } from './ProjectsPage';
import { TaskRunsBlock } from './TaskRunsBlock';
import { AggregateResultsTracker, isAggregateReportProtocol } from './results';
import { protocolNameOf } from '../tasks/taskDefinition';
import { ProjectTabBody } from './tabs';
import {
  durationText,
  hasCollaborators,
  headerChips,
  PLATFORM_ACCOUNT,
  PROJECT_TABS,
  projectMenu,
  projectPageState,
  projectTabs,
  roleChip,
  tabToShow,
  type HubProject,
  type ProjectTabId,
} from './projects';
import { useLinkedDatasets, useModelsUsed, useProjectAction, useProjectDetails, useTaskDefinitions, type TaskDetails } from './useProject';
import { TaskSummary } from './shared/TaskSummary';
import { useProjectLimits } from './usage/useProjectLimits';

const ID_SHOWN = 24;

function NotFound() {
  const { settings } = useConfig();
  const navigate = useNavigate();
  return (
    <Box sx={{ textAlign: 'center', py: 8 }} data-testid="project-not-found">
      <Typography component="p" sx={{ fontSize: 96, fontWeight: 700, lineHeight: 1 }}>
        404
      </Typography>
      <Typography sx={{ mt: 2 }}>Page not found.</Typography>
      <Typography>
        {'For help, contact '}
        <Link href={`mailto:${settings.supportEmail}`}>{settings.supportEmail}</Link>
      </Typography>
      <Button sx={{ mt: 3 }} onClick={() => void navigate('/projects')}>
        View projects
      </Button>
    </Box>
  );
}

function InvitationRequired() {
  const navigate = useNavigate();
  return (
    <Card sx={{ textAlign: 'center', py: 6, maxWidth: 560, mx: 'auto', mt: 6 }} data-testid="invitation-required">
      <Typography component="h2" variant="h5">
        Project invitation required
      </Typography>
      <Typography sx={{ mt: 1 }}>Please contact the project owner to request an</Typography>
      <Typography>invitation to collaborate on this project.</Typography>
      <Button sx={{ mt: 3 }} onClick={() => void navigate('/projects')}>
        View projects
      </Button>
    </Card>
  );
}

function ActionsMenu({ project, disabled, onEdit }: { project: HubProject; disabled: boolean; onEdit: () => void }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [leaveOpen, setLeaveOpen] = useState(false);
  const leave = useProjectAction('leaveProject', project.id);
  const entries = projectMenu(project.role);
  if (!entries) return null;
  const demo = project.isDemo === true;
  return (
    <>
      <IconButton aria-label="Project actions" data-testid="project-details-ellipsis" disabled={disabled} onClick={(event) => setAnchor(event.currentTarget)}>
        <MoreVert />
      </IconButton>
      <Menu anchorEl={anchor} open={!!anchor} onClose={() => setAnchor(null)}>
        {entries.includes('edit') && (
          <MenuItem
            onClick={() => {
              setAnchor(null);
              onEdit();
            }}
          >
            <Edit fontSize="small" sx={{ mr: 1 }} aria-hidden />
            Edit project
          </MenuItem>
        )}
        {entries.includes('leave') && (
          <MenuItem
            onClick={() => {
              setAnchor(null);
              setLeaveOpen(true);
            }}
          >
            Leave project
          </MenuItem>
        )}
      </Menu>
      <ConfirmationDialog
        open={leaveOpen}
        heading={demo ? 'Leave demo project' : 'Leave project'}
        description={
          demo
            ? 'Leaving will remove this project from your Projects tab and unlink any datasets. You can rejoin any time from the Demo projects tab.'
            : 'Are you sure you want to leave this project? This action can not be undone.'
        }
        cancelText="No, cancel"
        confirmText="Yes, leave project"
        confirmProps={{ actionType: 'danger', isLoading: leave.isLoading, loadingText: 'Leaving project' }}
        onCancel={() => setLeaveOpen(false)}
        onConfirm={() => void leave.run().then(() => setLeaveOpen(false))}
      />
    </>
  );
}

function ReadMore({ text, maxHeight }: { text: string; maxHeight: number }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <Box>
      <Box sx={{ maxHeight: expanded ? 'none' : maxHeight * 8, overflow: 'hidden' }}>
        <Markdown text={text} />
      </Box>
      <Button variant="text" size="sm" onClick={() => setExpanded((e) => !e)}>
        {expanded ? 'Read less' : 'Read more'}
      </Button>
    </Box>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Box>
      <Typography variant="body2" color="text.secondary">
        {label}
      </Typography>
      <Box>{children}</Box>
    </Box>
  );
}

function SectionHeading({ id, icon, children }: { id: string; icon: ReactNode; children: ReactNode }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1.5 }}>
      {icon}
      <Typography id={id} component="h3" variant="h6">
        {children}
      </Typography>
    </Box>
  );
}

function Overview({ project, loading }: { project?: HubProject; loading: boolean }) {
  const metadata = project?.metadata ?? {};
  const duration = durationText(metadata.beginDate, metadata.endDate, ' – ');
  return (
    <Card component="section" aria-labelledby="overview-heading">
      <SectionHeading id="overview-heading" icon={<MenuBook aria-hidden />}>
        Overview
      </SectionHeading>
      {loading ? (
        <Box data-testid="overview-loading">
          <Skeleton />
          <Skeleton />
          <Skeleton width="60%" />
        </Box>
      ) : (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          <Field label="Description">{metadata.description ? <ReadMore text={metadata.description} maxHeight={62} /> : null}</Field>
          {metadata.projectTerms && (
            <Field label="Project terms">
              <ReadMore text={metadata.projectTerms} maxHeight={62} />
            </Field>
          )}
          <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 2 }}>
            {metadata.projectOwner && <Field label="Project owner">{metadata.projectOwner}</Field>}
            {metadata.organisation && <Field label="Organisation">{metadata.organisation}</Field>}
            {duration && <Field label="Duration">{duration}</Field>}
            {metadata.contactPerson && <Field label="Contact email">{metadata.contactPerson}</Field>}
            {metadata.officialLink && (
              <Field label="Official link">
                <Link href={metadata.officialLink} showExternalIcon>
                  {metadata.officialLink}
                </Link>
              </Field>
            )}
          </Box>
        </Box>
      )}
    </Card>
  );
}

function TaskCard({ task, loading, projectId, username, role }: { task?: TaskDetails; loading: boolean; projectId: string; username: string; role?: string }) {
  const { modelsUsed, modelsLoading } = useModelsUsed(task ? projectId : undefined, task?.referencedModels);
  const { modelInferenceUsage } = useProjectLimits(task ? projectId : undefined);
  return (
    <Card component="section" aria-labelledby="task-heading">
      <SectionHeading id="task-heading" icon={<Assignment aria-hidden />}>
        Task
      </SectionHeading>
      {loading || task ? (
        <Box data-testid="task-summary">
          <TaskSummary
            name={task?.name}
            version={task?.version}
            description={task?.description}
            link={task?.link}
            models={modelsUsed}
            externalModels={task?.fixedModels}
            task={task?.definition}
            username={username}
            role={role}
            projectId={projectId}
            modelInferenceUsage={modelInferenceUsage}
            sampleDatasetUrl={task?.sampleDatasetDownloadUrl}
            isLoading={loading || modelsLoading}
          />
        </Box>
      ) : (
        <Typography color="text.secondary">No task has been added to this project</Typography>
      )}
    </Card>
  );
}

export function ProjectPage() {
  const session = useSession();
  if (!session.username || !session.sub) return null;
  return <ProjectPageBody username={session.username} />;
}

function ProjectPageBody({ username }: { username: string }) {
  const { projectID = '' } = useParams();
  const [searchParams, setSearchParams] = useSearchParams();
  const enableProjectTasks = useFlagEnabled('enableProjectTasks');
  const enableDataScientistRole = useFlagEnabled('enableDataScientistRole');
  const details = useProjectDetails(projectID);
  const linked = useLinkedDatasets(projectID);
  const definitions = useTaskDefinitions(projectID);
  const edit = useProjectAction('editProject', projectID);
  const [editMode, setEditMode] = useState(false);
  const [liveName, setLiveName] = useState<string | undefined>(undefined);
  const project = details.projectDetails;
  const asked = searchParams.get('selectedTab');

  const tabs = useMemo(
    () => projectTabs({ flags: details, editMode, enableProjectTasks, enableDataScientistRole }),
    // The flags follow the project.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [project, editMode, enableProjectTasks, enableDataScientistRole],
  );
  const selected = tabToShow(asked, tabs);

  // Once the project is read, a tab the user may not see is replaced by details.
  useEffect(() => {
    if (project && asked !== null && asked !== selected) {
      setSearchParams((params) => {
        params.set('selectedTab', 'details');
        return params;
      }, { replace: true });
    }
  }, [project, asked, selected, setSearchParams]);

  const state = projectPageState(details.fetchProjectsStatusCode, details.fetchProjectsError);
  if (state === 'not-found') return <NotFound />;
  if (state === 'invitation-required') return <InvitationRequired />;

  const loading = details.projectDetailsLoading && !project;
  const totalUsers = details.projectUsers?.totalUsers;
  const chips = headerChips(project, definitions.taskDetails?.tags, totalUsers);
  const role = roleChip(project?.role);
  const chooseTab = (tab: string) =>
    setSearchParams((params) => {
      params.set('selectedTab', tab);
      return params;
    }, { replace: true });
  const chipOf = (tab: ProjectTabId) => {
    if (tab === 'collaborators' && totalUsers && totalUsers > 0) return totalUsers;
    if (tab === 'datasets' && linked.totalLinkedDatasets > 0) return linked.totalLinkedDatasets;
    return undefined;
  };
  const canRun = details.canRunTasks;
  const blockDisabled = !definitions.taskDetails || details.isArchived || !canRun;

  return (
    <Box sx={{ display: 'flex', gap: 3 }}>
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Box component="header" sx={{ mb: 2 }}>
          <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 2 }}>
            {loading ? <Skeleton variant="rounded" width={72} height={72} /> : <ProjectImage url={project?.imageUrl} size={72} />}
            <Box sx={{ flex: 1, minWidth: 0 }}>
              <Typography variant="h2" component="h2" data-testid="project-heading">
                {loading ? <Skeleton width={240} /> : (liveName || project?.name)}
              </Typography>
              <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap', mt: 1 }} data-testid="project-chips">
                {chips.map((chip) => {
                  if (role && chip === role.label) return <RowTagView key={chip} tag={role} />;
                  if (chip.endsWith('collaborator') || chip.endsWith('collaborators')) return <Tag key={chip} content={chip} icon={<People sx={{ fontSize: 14 }} aria-hidden />} />;
                  return <Tag key={chip} content={chip} variant={chip === 'Archived' ? 'pink' : 'grey'} />;
                })}
              </Box>
            </Box>
            <Tooltip title={projectID}>
              <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
                <Tag content={`ID ${projectID.length > ID_SHOWN ? `${projectID.slice(0, ID_SHOWN)}…` : projectID}`} />
                <IconButton aria-label="Copy project ID" size="small" onClick={() => void navigator.clipboard.writeText(projectID).catch(() => undefined)}>
                  <Box component="span" sx={{ fontSize: 12 }}>
                    ⧉
                  </Box>
                </IconButton>
              </Box>
            </Tooltip>
            {project && (
              <ActionsMenu
                project={project}
                disabled={editMode}
                onEdit={() => {
                  chooseTab('details');
                  setEditMode(true);
                }}
              />
            )}
          </Box>
          {project && details.canJoinProject && <JoinPanel project={project} onJoined={() => void details.fetchProjectDetails()} />}
        </Box>

        <Box role="tablist" aria-label="Project sections" sx={{ display: 'flex', gap: 1, borderBottom: 1, borderColor: 'divider', mb: 2, flexWrap: 'wrap' }}>
          {tabs.map((tab) => (
            <Button key={tab} role="tab" aria-selected={tab === selected} variant="text" isActive={tab === selected} onClick={() => chooseTab(tab)} data-testid={`project-tab-${tab}`}>
              {PROJECT_TABS[tab]}
              {chipOf(tab) !== undefined && (
                <Box component="span" data-testid="tab-chip" sx={{ ml: 1, px: 0.75, borderRadius: 10, bgcolor: 'grey.200', fontSize: 12 }}>
                  {chipOf(tab)}
                </Box>
              )}
            </Button>
          ))}
        </Box>

        <Box role="tabpanel" aria-label={PROJECT_TABS[selected]}>
          {selected !== 'details' ? (
            <ProjectTabBody tab={selected} projectId={projectID} />
          ) : editMode && project ? (
            <ProjectForm
              editMode
              initialData={project}
              projectOwner={project.metadata?.projectOwner ?? username}
              superUserAccess={username === PLATFORM_ACCOUNT}
              hasCollaborators={hasCollaborators(details.projectUsers)}
              projectTaskTemplateId={definitions.latestTaskDefinition?.taskTemplateSummary?.id}
              isLoading={edit.isLoading}
              onProjectNameChange={setLiveName}
              onSubmit={(values) =>
                void edit.run(values).then((saved) => {
                  if (saved) {
                    setEditMode(false);
                    setLiveName(undefined);
                    void details.fetchProjectDetails();
                  }
                })
              }
              handleDiscardAction={() => {
                setEditMode(false);
                setLiveName(undefined);
              }}
            />
          ) : (
            <Box sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr', md: '3fr 2fr' }, gap: 2 }}>
              <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
                <Overview project={project} loading={loading} />
                <TaskCard task={definitions.taskDetails} loading={definitions.tasksLoading} projectId={projectID} username={username} role={project?.role} />
              </Box>
              <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
                <TaskRunsBlock projectId={projectID} hasTask={!!definitions.taskDetails} disabled={blockDisabled} />
                {isAggregateReportProtocol(protocolNameOf(definitions.taskDetails?.definition)) && (
                  <AggregateResultsTracker projectId={projectID} projectName={project?.name} disabled={!canRun} />
                )}
              </Box>
            </Box>
          )}
        </Box>
      </Box>
      {editMode && <Box aria-hidden sx={{ width: (theme) => theme.spacing(110), display: { xs: 'none', xl: 'block' } }} />}
    </Box>
  );
}

