// The project page's block of the user's latest task run: the run under way here, else the first
// finished run, else the invitation to begin; read again whenever the local run ends.
import { useEffect } from 'react';
import { Box, Skeleton, Typography } from '@mui/material';
import Code from '@mui/icons-material/Code';
import { useApiGet } from '../api/hooks';
import { Card, Chip, Tag } from '../components/Labels';
import { Link } from '../components/Misc';
import { Button } from '../components/Button';
import { useNavigate } from 'react-router';
import { useTaskStatus } from '../tasks/taskRunContext';
import { isEnding } from '../tasks/taskStatus';
import { isTaskRunFinished, type TaskRun } from '../tasks/taskRuns';
import { myTaskRunsPath, projectHref } from './projects';

export const taskRunsTabHref = (projectId: string) => `${projectHref(projectId)}?selectedTab=task-runs`;
export const newTaskRunHref = (projectId: string) => `${taskRunsTabHref(projectId)}&startDraft=true`;

/** A run as a plain card of its name and status (the run cards of the task-runs tab replace it). */
function RunCard({ run, projectId, disabled }: { run: TaskRun; projectId: string; disabled: boolean }) {
  const name = typeof run.name === 'string' ? run.name : (run.id ?? 'Task run');
  const content = (
    <Card data-testid="task-run-card" sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
      <Typography sx={{ flex: 1, fontWeight: 600 }}>{name}</Typography>
      <Tag content={run.status ?? 'In progress'} variant={run.status && isTaskRunFinished(run) ? 'grey' : 'purple'} />
    </Card>
  );
  return disabled ? content : <Link to={taskRunsTabHref(projectId)}>{content}</Link>;
}

export function TaskRunsBlock({ projectId, hasTask, disabled }: { projectId: string; hasTask: boolean; disabled: boolean }) {
  const navigate = useNavigate();
  const taskStatus = useTaskStatus();
  const runs = useApiGet<{ results?: TaskRun[]; total?: number; totalCount?: number }>(myTaskRunsPath(projectId));
  const { sendRequest } = runs;
  const ended = isEnding(taskStatus.status);
  useEffect(() => {
    if (ended) void sendRequest();
  }, [ended, sendRequest]);

  const runningHere = taskStatus.status === 'running' && taskStatus.projectId === projectId;
  const finished = (runs.data?.results ?? []).find((run) => isTaskRunFinished(run));
  const total = runs.data?.total ?? runs.data?.totalCount;
  const newRun = (
    <Button size="sm" disabled={disabled} disabledReason={!hasTask ? 'No task has been added to this project' : undefined} onClick={() => void navigate(newTaskRunHref(projectId))}>
      New task run
    </Button>
  );

  let content;
  if (runs.error) content = <Card variant="warning" sx={{ borderStyle: 'dashed' }}>There was an unexpected error fetching task runs.</Card>;
  else if (runningHere) content = <RunCard run={{ id: taskStatus.taskId, status: 'In progress', name: 'Task run in progress' }} projectId={projectId} disabled={disabled} />;
  else if (finished) content = <RunCard run={finished} projectId={projectId} disabled={disabled} />;
  else if (runs.isLoading) content = <Skeleton variant="rounded" height={64} />;
  else
    content = (
      <Card sx={{ borderStyle: 'dashed', textAlign: 'center' }}>
        <Typography sx={{ mb: 1 }}>Begin analysis or training</Typography>
        {newRun}
      </Card>
    );

  return (
    <Card component="section" aria-labelledby="task-runs-heading" data-testid="task-runs-block" aria-disabled={disabled} sx={{ opacity: disabled ? 0.6 : 1 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1.5 }}>
        <Code aria-hidden />
        <Typography id="task-runs-heading" component="h3" variant="h6" sx={{ flex: 1 }}>
          Task runs
        </Typography>
        {total ? <Chip content={total} /> : null}
        {(finished || runningHere) && newRun}
      </Box>
      {content}
      {finished && (
        <Box sx={{ mt: 1 }}>
          <Link to={taskRunsTabHref(projectId)}>View all task runs</Link>
        </Box>
      )}
    </Card>
  );
}
