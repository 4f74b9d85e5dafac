// The results of one task run: its own results folder (run-level view), or for the protocols
// that aggregate every run of a project, the primary results folder with the state of the
// project's aggregate report (aggregated view). The task runs tab shows one per selected run.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Box, Skeleton, Tooltip, Typography } from '@mui/material';
import Layers from '@mui/icons-material/Layers';
import WarningAmber from '@mui/icons-material/WarningAmber';
import { format } from 'date-fns';
import { useSession } from '../../auth/AuthProvider';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Tag } from '../../components/Labels';
import { OrchestratorSocketEvent, useOrchestratorChannel } from '../../orchestrator/connectionContext';
import { openPath } from '../../plugins/opener';
import { getPrimaryResultsDirectoryIfExists, hasTaskResults, taskRunResultsDirectory } from '../../tasks/resultsFolders';
import { appLog, errorText } from '../../telemetry/logger';
import { useToasts } from '../../toasts/Toasts';
import { FULL_DATE_TIME } from '../../util/dates';
import { useGenerateReportForSession } from './generateReport';
import {
  aggregatedButton,
  isAggregatedOnlyProtocol,
  isAggregatedProtocol,
  isAggregateReportProtocol,
  readReportMetadata,
  resultsUpdating,
  runLevelButton,
  type ReportMetadata,
  type ResultsButton,
  type ResultsRun,
} from './results';

export interface ResultsBlockProps {
  projectId: string;
  /** The project's name: it names the primary results folder under the user's results location. */
  projectName?: string;
  run: ResultsRun;
  /** The protocol of the project's latest task definition; it picks the view. */
  protocolName?: string;
  /** True while this run is in progress on this computer. */
  inProgressHere?: boolean;
  /** The run's task id as the orchestrator names it, while it is in progress here. */
  localTaskId?: string;
}

export const UPDATE_FAILED_TITLE = 'Unable to update the file';
export const UPDATE_FAILED_TEXT = 'Unable to update the file. Try updating again later.';
export const RESTART_MAY_HELP = 'Restarting the application may resolve the issue.';
const when = (date: Date) => format(date, FULL_DATE_TIME);

interface Found {
  runFolder?: string;
  primaryFolder?: string;
  metadata?: ReportMetadata;
}

async function runResultsFolder(projectId: string, taskId: string): Promise<string | undefined> {
  if (!(await hasTaskResults(projectId, taskId))) return undefined;
  return taskRunResultsDirectory(projectId, taskId);
}

function open(folder: string) {
  void openPath(folder).catch((error: unknown) => appLog.error(`Could not open the results folder ${folder}: ${errorText(error)}`));
}

function ViewResults({ button }: { button: ResultsButton }) {
  switch (button.kind) {
    case 'open':
      return (
        <Button variant="outlined" size="sm" onClick={() => open(button.folder)}>
          View results
        </Button>
      );
    case 'in-progress':
      return (
        <Button variant="outlined" size="sm" disabled disabledReason="Cannot view results as the task is in progress" data-testid="view-results-button-task-in-progress">
          View results
        </Button>
      );
    case 'failed':
      return (
        <Button variant="outlined" size="sm" disabled disabledReason="Cannot view results as the task failed" data-testid="view-results-button-task-failed">
          View results
        </Button>
      );
    default:
      return <Typography color="text.secondary">No results generated</Typography>;
  }
}

export function ResultsBlock({ projectId, projectName, run, protocolName, inProgressHere = false, localTaskId }: ResultsBlockProps) {
  const { sub, username } = useSession();
  const channel = useOrchestratorChannel();
  const toasts = useToasts();
  const generate = useGenerateReportForSession();
  const aggregated = isAggregatedProtocol(protocolName);
  const withRunFolder = !isAggregatedOnlyProtocol(protocolName);
  const folderTaskId = inProgressHere && localTaskId ? localTaskId : run.id;
  const [looked, setLooked] = useState<{ key: string; found: Found } | undefined>(undefined);
  const [updating, setUpdating] = useState(false);

  // The folders again whenever the run or its state changes (results appear when it ends); until
  // then the block shimmers.
  const lookup = JSON.stringify([aggregated, withRunFolder, projectId, projectName, sub, folderTaskId, run.status, inProgressHere]);
  const found = looked?.key === lookup ? looked.found : undefined;
  useEffect(() => {
    let current = true;
    void (async () => {
      const next: Found = {};
      try {
        if (!aggregated || withRunFolder) next.runFolder = await runResultsFolder(projectId, folderTaskId);
        if (aggregated) {
          next.primaryFolder = (await getPrimaryResultsDirectoryIfExists(projectId, projectName, sub)) ?? undefined;
          if (next.primaryFolder) next.metadata = await readReportMetadata(next.primaryFolder);
        }
      } catch (error) {
        appLog.error(`Could not look for the results of task ${folderTaskId} of project ${projectId}: ${errorText(error)}`);
      }
      if (current) setLooked({ key: lookup, found: next });
    })();
    return () => {
      current = false;
    };
  }, [lookup, aggregated, withRunFolder, projectId, projectName, sub, folderTaskId]);

  const primaryFolder = found?.primaryFolder;
  const rereadMetadata = async (folder: string | undefined) => {
    if (!folder) return;
    const metadata = await readReportMetadata(folder);
    setLooked((before) => (before && before.found.primaryFolder === folder ? { ...before, found: { ...before.found, metadata } } : before));
  };
  const reread = useRef(rereadMetadata);
  useLayoutEffect(() => {
    reread.current = rereadMetadata;
  });

  // A report event for this project means the metadata changed.
  useEffect(() => {
    if (!aggregated) return undefined;
    const onReport = (event: unknown) => {
      if (typeof event === 'object' && event !== null && (event as { project_id?: unknown }).project_id === projectId) void reread.current(primaryFolder);
    };
    const removers = [
      channel.addListener(OrchestratorSocketEvent.ExcelReportSuccess, onReport),
      channel.addListener(OrchestratorSocketEvent.ExcelReportError, onReport),
    ];
    return () => removers.forEach((remove) => remove());
  }, [aggregated, channel, projectId, primaryFolder]);

  const updateFile = async () => {
    if (!username || !primaryFolder) {
      toasts.addErrorToast(RESTART_MAY_HELP, { title: UPDATE_FAILED_TITLE });
      return;
    }
    setUpdating(true);
    try {
      const answer = await generate(projectId, projectName);
      if (answer.success === true) await rereadMetadata(primaryFolder);
      else toasts.addErrorToast(answer.error || UPDATE_FAILED_TEXT, { title: UPDATE_FAILED_TITLE });
    } finally {
      setUpdating(false);
    }
  };

  if (!found) {
    return (
      <Box data-testid="results-block-loading" aria-busy>
        <Skeleton variant="rounded" height={40} />
      </Box>
    );
  }

  if (!aggregated) {
    return (
      <Box data-testid="results-block" sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 2 }}>
        <ViewResults button={runLevelButton(run, inProgressHere, found.runFolder)} />
        <Tag content="Run-level results" variant="white" tooltip="These results are for this task run only" />
      </Box>
    );
  }

  const metadata = found.metadata;
  const isUpdating = resultsUpdating(run, inProgressHere, metadata);
  const reportTime = metadata?.report_time_updated ?? null;
  let note = null;
  if (isUpdating) {
    note = <Alert>The aggregated results are updating. They will be available once this run completes.</Alert>;
  } else if (run.status === 'Complete' && primaryFolder && metadata) {
    if (!metadata.success) {
      note = (
        <Alert
          variant="warning"
          action={
            isAggregateReportProtocol(protocolName) ? (
              <Button variant="text" size="sm" isLoading={updating} loadingText="Updating file" onClick={() => void updateFile()}>
                Update file
              </Button>
            ) : undefined
          }
        >
          The task completed successfully, but we could not update the results file.
        </Alert>
      );
    } else if (reportTime) {
      note = <Alert>Results are up to date as of {when(reportTime)}</Alert>;
    }
  }

  return (
    <Box data-testid="results-block" sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 2, flexWrap: 'wrap' }}>
        <ViewResults button={aggregatedButton(run, isUpdating, primaryFolder)} />
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <Tag
            content="Aggregated results"
            variant="white"
            icon={<Layers sx={{ fontSize: 14 }} aria-hidden />}
            tooltip="These results combine and aggregate data from all successful runs, past and future."
          />
          {reportTime && (
            <Typography variant="body2" color="text.secondary" data-testid="results-last-updated" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
              {metadata?.success === false && <WarningAmber color="warning" sx={{ fontSize: 16 }} titleAccess="The last update failed" />}
              Last updated: {when(reportTime)}
            </Typography>
          )}
        </Box>
      </Box>
      {note}
      {found.runFolder && (
        <Box>
          <Tooltip title="View results for this task run only" describeChild>
            <Button variant="text" size="sm" onClick={() => open(found.runFolder!)}>
              View run-level results
            </Button>
          </Tooltip>
        </Box>
      )}
    </Box>
  );
}
