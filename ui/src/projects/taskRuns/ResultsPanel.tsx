// The results of the selected run: live progress of the run here, the results block, the alert
// of its ending, when it was initiated and its task activity.
import { useState } from 'react';
import { Box, LinearProgress, Skeleton, Typography } from '@mui/material';
import { format } from 'date-fns';
import { Alert } from '../../components/Alert';
import { useConfig } from '../../config/ConfigProvider';
import { Button } from '../../components/Button';
import { Tag } from '../../components/Labels';
import { ClampedText } from '../../components/Text';
import { LogCollectionPrompt } from '../../logReport/preferences';
import { FULL_DATE_TIME } from '../../util/dates';
import { useTaskRun } from '../../tasks/taskRunContext';
import type { TaskStatus } from '../../tasks/taskStatus';
import { abortReasonMessage, isEnding, readProgress } from '../../tasks/taskStatus';
import { useTaskEvents } from '../useProject';
import { DIRECTION_WORDS, eventHeading, EVENTS_SHOWN_LIMIT, timelineEntries } from './activity';
import { ResultsBlock } from './sharedPieces';
import { useLatestEverySecond } from './throttle';

const FAILED_STATUSES = ['Rejected', 'Failed', 'Aborted', 'Timed out'];

/** The hub status a local ending stands for, while the in-progress run is still shown. */
export function localEndingStatus(status: TaskStatus['status']): string | undefined {
  switch (status) {
    case 'failed':
      return 'Failed';
    case 'skipped':
      return 'Skipped';
    case 'partially_complete':
      return 'Partially Complete';
    case 'complete':
      return 'Complete';
    case 'cancelled':
      return 'Cancelled';
    default:
      return undefined;
  }
}

export interface StatusAlertInput {
  status?: string | null;
  taskStatus: TaskStatus;
  recordResults?: unknown;
  ownerName?: string;
  support?: string;
}

/** The alert under the results, by the run's status. */
export function statusAlert({ status, taskStatus, recordResults, ownerName, support }: StatusAlertInput): { variant: 'error' | 'info'; text: string } | undefined {
  if (status && FAILED_STATUSES.includes(status)) {
    const text =
      taskStatus.status === 'failed'
        ? (abortReasonMessage({ fallback: taskStatus.error, reason: taskStatus.task_abort_reason, support }) ?? '')
        : `Task run failed. ${typeof recordResults === 'string' ? recordResults : ''}`.trimEnd();
    return { variant: 'error', text };
  }
  if (status === 'Skipped') {
    const local = taskStatus.status === 'skipped' ? abortReasonMessage({ fallback: taskStatus.message, reason: taskStatus.task_abort_reason, support }) : undefined;
    return { variant: 'info', text: local || 'Task run was skipped because there was no new data to process' };
  }
  if (status === 'Partially Complete') {
    return {
      variant: 'info',
      text: `Task has completed but not all records were processed due to reaching your inference credit limit. To process more records, please contact the project owner (${ownerName ?? ''}) to adjust your credit allocation.`,
    };
  }
  return undefined;
}

function LiveProgress() {
  const { latestTaskPodEvent, latestTaskModellerEvent } = useTaskRun();
  const newest = latestTaskPodEvent ?? latestTaskModellerEvent;
  const event = useLatestEverySecond(newest);
  const progress = event ? readProgress(event.progress) : undefined;
  const message = typeof event?.message === 'string' ? event.message : undefined;
  const label = !event ? 'Initiating task' : (message ?? '');
  return (
    <Box data-testid="run-progress">
      <LinearProgress
        aria-label="Task progress"
        variant={progress !== undefined ? 'determinate' : 'indeterminate'}
        value={progress}
        color="warning"
      />
      <Typography sx={{ fontFamily: 'monospace', mt: 0.5 }} data-testid="run-progress-label">
        {progress !== undefined ? `${progress}%${label ? ` ${label}` : ''}` : label}
      </Typography>
    </Box>
  );
}

function TaskActivity({ projectId, taskId }: { projectId: string; taskId: string }) {
  const { taskEvents, taskEventsLimitReached, taskEventsLoading, taskEventsError } = useTaskEvents(projectId, taskId);
  const [expanded, setExpanded] = useState(false);
  if (taskEventsLoading)
    return (
      <Box data-testid="task-activity-loading">
        <Skeleton />
        <Skeleton />
        <Skeleton />
      </Box>
    );
  if (taskEventsError) return <Typography color="error">{`There was an unexpected error while loading the task details. Details: ${taskEventsError}`}</Typography>;
  const { shown, hidden } = timelineEntries(taskEvents, expanded);
  return (
    <Box data-testid="task-activity">
      {taskEventsLimitReached && <Typography variant="body2" color="text.secondary">{`Only the most recent ${EVENTS_SHOWN_LIMIT} events are shown`}</Typography>}
      <Box component="ol" sx={{ listStyle: 'none', m: 0, p: 0 }}>
        {shown.map((event, index) => (
          <Box component="li" key={`${event.timestamp ?? ''}-${index}`} sx={{ borderLeft: 2, borderColor: 'divider', pl: 1.5, py: 0.75 }}>
            <Typography variant="body2" sx={{ fontWeight: 600 }}>
              {eventHeading(event)}
            </Typography>
            {event.pod && (
              <Typography variant="body2" color="text.secondary" component="div" sx={{ display: 'flex', gap: 0.5, alignItems: 'center' }}>
                {DIRECTION_WORDS[event.direction ?? ''] ?? ''}
                <Tag content={event.pod.podDisplayName ?? event.pod.name ?? ''} />
              </Typography>
            )}
            {event.timestamp && (
              <Typography variant="caption" color="text.secondary">
                {format(new Date(event.timestamp), FULL_DATE_TIME)}
              </Typography>
            )}
          </Box>
        ))}
      </Box>
      {(hidden > 0 || expanded) && (
        <Button variant="text" size="sm" onClick={() => setExpanded((e) => !e)}>
          {expanded ? 'Show less' : `Show ${hidden} more`}
        </Button>
      )}
    </Box>
  );
}

export interface ResultsPanelProps {
  projectId: string;
  inProgress: boolean;
  /** The hub run's status (the in-progress run: its local ending, if any). */
  status?: string | null;
  /** The run's id; the live task id for the in-progress run. */
  taskId?: string;
  createdAt?: string;
  recordResults?: unknown;
  startedBy?: string;
  ownerName?: string;
  onRunsList: boolean;
}

export function ResultsPanel({ projectId, inProgress, status, taskId, createdAt, recordResults, startedBy, ownerName, onRunsList }: ResultsPanelProps) {
  const { taskStatus } = useTaskRun();
  const { settings } = useConfig();
  const alert = statusAlert({ status, taskStatus, recordResults, ownerName, support: settings.supportEmail });
  const created = createdAt ? new Date(createdAt) : undefined;
  const running = inProgress && !isEnding(taskStatus.status);
  return (
    <Box sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr', md: '2fr 1fr' }, gap: 2 }} data-testid="results-panel">
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0 }}>
        {inProgress && startedBy && (
          <Typography>
            Started by <strong>{startedBy}</strong>
          </Typography>
        )}
        {running && <LiveProgress />}
        <ResultsBlock projectId={projectId} taskId={taskId} inProgress={inProgress} />
        {alert && (
          <Box data-testid="run-status-alert">
            <Alert variant={alert.variant}>
              <ClampedText text={alert.text} maxLines={5} />
            </Alert>
            {alert.variant === 'error' && <LogCollectionPrompt />}
          </Box>
        )}
      </Box>
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
        <Typography variant="body2" color="text.secondary">
          Task run initiated
        </Typography>
        <Typography>{created && !Number.isNaN(created.getTime()) ? format(created, FULL_DATE_TIME) : ''}</Typography>
        {onRunsList && (
          <>
            <Typography variant="body2" color="text.secondary" sx={{ mt: 1 }}>
              Task activity
            </Typography>
            {inProgress && !taskId ? <Typography color="text.secondary">Activity will show here once available.</Typography> : taskId ? <TaskActivity projectId={projectId} taskId={taskId} /> : null}
          </>
        )}
      </Box>
    </Box>
  );
}
