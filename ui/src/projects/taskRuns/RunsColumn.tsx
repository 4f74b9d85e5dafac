// The Task runs tab's left column: the Runs/Schedules switch, "New", the runs list (paged, the
// next page asked when its end shows), the schedules list and the usage bar.
//
// The column reads the runs itself and tells the tab only what the tab needs (the first page, the
// read's answer), so a page that arrives renders the column and not the main area. The column and
// each run row are memo boundaries: typing in the main area leaves the column alone, and a page
// that arrives renders only the rows that came into view, not the ones shown.
import { memo, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { Box, CircularProgress, Skeleton, ToggleButton, ToggleButtonGroup, Typography } from '@mui/material';
import Add from '@mui/icons-material/Add';
import WarningAmber from '@mui/icons-material/WarningAmber';
import Schedule from '@mui/icons-material/Schedule';
import { useInView } from 'react-intersection-observer';
import { Button } from '../../components/Button';
import { VirtualList } from '../../components/VirtualList';
import { isOutdated } from '../../schedules/reconcile';
import { UsageBar } from '../shared/UsageBar';
import { RunCard } from './RunCard';
import { DRAFT_ITEM, IN_PROGRESS_ITEM, itemId, readOncePerKey, runItemOf, RUNS_PAGE_SIZE, type ProjectSchedule, type RunItem, type RunsList } from './runs';
import { useTaskRunPages, type RunsControl, type RunsOverview } from './useTaskRunsData';

export const NO_TASK = 'No task has been added to this project';

/** One key per item across kinds (a run and a schedule could share an id). */
export const itemKey = (item: RunItem): string => `${item.kind}:${itemId(item)}`;

/** Tells once when the list's end is fully in view (20 px early). */
function EndOfList({ onReached }: { onReached: () => void }) {
  const { ref, inView } = useInView({ rootMargin: '20px', threshold: 1 });
  useEffect(() => {
    if (inView) onReached();
  }, [inView, onReached]);
  return <Box ref={ref} sx={{ height: '1px' }} data-testid="runs-list-end" />;
}

const LIST_MIN_HEIGHT = 240;

/** The height that lets the runs list end inside the window, so its last row can be seen. */
function useHeightToWindowBottom(): [(element: HTMLElement | null) => void, number] {
  const [height, setHeight] = useState(LIST_MIN_HEIGHT);
  const element = useRef<HTMLElement | null>(null);
  const measure = useCallback(() => {
    const top = element.current?.getBoundingClientRect().top;
    if (top === undefined) return;
    const next = Math.max(LIST_MIN_HEIGHT, Math.floor(window.innerHeight - top - 24));
    setHeight((current) => (Math.abs(current - next) > 1 ? next : current));
  }, []);
  const ref = useCallback(
    (node: HTMLElement | null) => {
      element.current = node;
      measure();
    },
    [measure],
  );
  useEffect(() => {
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [measure]);
  return [ref, height];
}

/** A row of the runs list; `onEnd` only on the last row of a list that may have a next page. */
const RunRow = memo(function RunRow({
  item,
  name,
  selected,
  onSelect,
  onEnd,
}: {
  item: RunItem;
  name: string;
  selected: boolean;
  onSelect: (item: RunItem) => void;
  onEnd?: () => void;
}) {
  return (
    <>
      <RunCard kind={item.kind === 'schedule' ? 'run' : item.kind} name={name} status={item.kind === 'run' ? item.run.status : undefined} selected={selected} onSelect={() => onSelect(item)} />
      {onEnd && <EndOfList onReached={onEnd} />}
    </>
  );
});

export interface RunsColumnProps {
  projectId: string;
  /** Told, before the browser paints, whenever the first page or the read's answer changes. */
  onRunsChange: (overview: RunsOverview) => void;
  control: RefObject<RunsControl | null>;
  list: RunsList;
  onSwitchList: (next: RunsList) => void;
  hasTask: boolean;
  archived: boolean;
  onNew: () => void;
  /** The draft's card shows above the runs. */
  draftShown: boolean;
  /** The in-progress card shows above the runs (after the draft's). */
  inProgressShown: boolean;
  /** The tab's loading state (until its initial selection). */
  loading: boolean;
  /** `itemKey` of the selected item. */
  selectedKey: string | undefined;
  onSelect: (item: RunItem) => void;
  /** The name a card shows (asked once per run while the runs stay the same). */
  nameOf: (item: RunItem) => string;
  schedules: readonly ProjectSchedule[];
  schedulesTotal: number;
  schedulesLoading: boolean;
  /** Ids of the schedules this computer's job scheduler lacks. */
  missing: ReadonlySet<string>;
  usage?: { totalUsage: number; limit?: number | null };
  projectOwner?: string;
}

export const RunsColumn = memo(function RunsColumn({
  projectId,
  onRunsChange,
  control,
  list,
  onSwitchList,
  hasTask,
  archived,
  onNew,
  draftShown,
  inProgressShown,
  loading,
  selectedKey,
  onSelect,
  nameOf,
  schedules,
  schedulesTotal,
  schedulesLoading,
  missing,
  usage,
  projectOwner,
}: RunsColumnProps) {
  const pages = useTaskRunPages(projectId);
  const { runs, firstPage, runsRead, runsError, runsLoading, loadingMore, loadNextPage, refetchTaskRuns } = pages;
  useLayoutEffect(() => onRunsChange({ read: runsRead, error: runsError, firstPage }), [onRunsChange, runsRead, runsError, firstPage]);
  useImperativeHandle(control, () => ({ refetchTaskRuns }), [refetchTaskRuns]);

  // The rows: the draft, the run here, then the runs; a run's item stays the same object while its
  // run does, and its name is made once for these runs.
  const rows = useMemo<RunItem[]>(
    () => [...(draftShown ? [DRAFT_ITEM] : []), ...(inProgressShown ? [IN_PROGRESS_ITEM] : []), ...runs.map(runItemOf)],
    [draftShown, inProgressShown, runs],
  );
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the runs read again may have new records
  const rowName = useMemo(() => readOncePerKey(itemKey, nameOf), [nameOf, runs]);
  const runsCount = runs.length;
  const [listRef, listHeight] = useHeightToWindowBottom();
  const newDisabled = !hasTask || archived;
  const now = new Date();
  const missingAny = schedules.some((schedule) => missing.has(schedule.id));
  const schedulesBadge: ReactNode = missingAny ? (
    <WarningAmber sx={{ fontSize: 16, color: 'warning.main', ml: 0.5 }} aria-label="A schedule is missing on this computer" role="img" />
  ) : schedulesTotal > 0 ? (
    <Box component="span" sx={{ ml: 0.5, px: 0.75, borderRadius: 10, bgcolor: 'grey.200', fontSize: 12 }} data-testid="schedules-total">
      {schedulesTotal}
    </Box>
  ) : null;
  const mayHaveNext = runsCount >= RUNS_PAGE_SIZE;

  return (
    <Box component="nav" aria-label="Task runs and schedules" sx={{ width: (theme) => theme.spacing(75), maxWidth: '40%', flexShrink: 0, display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <ToggleButtonGroup size="small" exclusive value={list} onChange={(_e, value: RunsList | null) => value && onSwitchList(value)} aria-label="Runs or schedules">
        <ToggleButton value="runs">Runs</ToggleButton>
        <ToggleButton value="schedules">
          Schedules
          {schedulesBadge}
        </ToggleButton>
      </ToggleButtonGroup>
      <Button variant="outlined" startIcon={<Add />} disabled={newDisabled} disabledReason={!hasTask ? NO_TASK : undefined} title={hasTask ? 'New task run' : undefined} onClick={onNew}>
        New
      </Button>
      {list === 'runs' ? (
        <Box>
          {rows.length === 0 && !loading && !runsLoading && hasTask && !archived && (
            <Button variant="text" onClick={onNew}>
              Create a new run&nbsp;<Typography component="span" color="text.secondary">to run the project’s task</Typography>
            </Button>
          )}
          {runsLoading && runsCount === 0 ? (
            <Box data-testid="runs-loading">
              <Skeleton height={40} />
              <Skeleton height={40} />
              <Skeleton height={40} />
            </Box>
          ) : (
            <Box ref={listRef}>
              <VirtualList
                items={rows}
                rowKey={itemId}
                label="Task runs"
                height={listHeight}
                estimateRowHeight={44}
                renderRow={(row, index) => (
                  <RunRow item={row} name={rowName(row)} selected={itemKey(row) === selectedKey} onSelect={onSelect} onEnd={index === rows.length - 1 && mayHaveNext ? loadNextPage : undefined} />
                )}
              />
            </Box>
          )}
          {loadingMore && (
            <Box sx={{ display: 'flex', justifyContent: 'center', py: 1 }}>
              <CircularProgress size={20} aria-label="Loading more runs" />
            </Box>
          )}
        </Box>
      ) : (
        <Box role="list" aria-label="Schedules">
          {schedules.length === 0 && !schedulesLoading && hasTask && !archived && (
            <Button variant="text" onClick={onNew}>
              Create a new run&nbsp;<Typography component="span" color="text.secondary">to schedule a task</Typography>
            </Button>
          )}
          {schedules.map((schedule) => {
            const item: RunItem = { kind: 'schedule', schedule };
            return (
              <Box role="listitem" key={schedule.id}>
                <RunCard
                  kind="schedule"
                  name={nameOf(item)}
                  selected={itemKey(item) === selectedKey}
                  onSelect={() => onSelect(item)}
                  muted={isOutdated(schedule, now)}
                  trailing={missing.has(schedule.id) ? <WarningAmber sx={{ fontSize: 18, color: 'warning.main' }} aria-label="Missing on this computer" role="img" /> : <Schedule sx={{ fontSize: 18 }} aria-hidden />}
                />
              </Box>
            );
          })}
        </Box>
      )}
      {usage && <UsageBar usage={usage.totalUsage} limit={usage.limit} showTitle showUsedText showTooltip projectOwner={projectOwner} />}
    </Box>
  );
});
