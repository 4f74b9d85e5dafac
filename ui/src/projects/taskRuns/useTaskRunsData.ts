// The Task runs tab's reads: the user's runs of the project 30 a page (a next page only while the
// last was full), and the project's schedules.
import { useCallback, useMemo } from 'react';
import useSWRInfinite from 'swr/infinite';
import { useApiContext } from '../../api/ApiProvider';
import { fetchForKey, useApiGet, useTokenRule } from '../../api/hooks';
import { apiUrl } from '../../api/urls';
import { useConfig } from '../../config/ConfigProvider';
import { normalizeTaskRun } from '../../tasks/taskRuns';
import { projectPath } from '../projects';
import { RUNS_PAGE_SIZE, taskRunsPagePath, type HubRun, type ProjectSchedule } from './runs';

interface RunsPage {
  results?: HubRun[];
  total?: number;
}

const pageRuns = new WeakMap<RunsPage, HubRun[]>();

function runsOfPage(page: RunsPage): HubRun[] {
  let runs = pageRuns.get(page);
  if (!runs) {
    runs = (page.results ?? []).map((run) => normalizeTaskRun(run) as HubRun);
    pageRuns.set(page, runs);
  }
  return runs;
}

export function useTaskRunPages(projectId: string) {
  const config = useConfig();
  const context = useApiContext();
  const allowToken = useTokenRule();
  const getKey = useCallback(
    (page: number, previous: RunsPage | null) => {
      if (!context.session.authToken) return null;
      if (previous && (previous.results?.length ?? 0) < RUNS_PAGE_SIZE) return null;
      return [apiUrl(config, 'hub', taskRunsPagePath(projectId, page)), true, context.session, context.fetcher, context.userAgent, allowToken] as const;
    },
    [config, context.session, context.fetcher, context.userAgent, allowToken, projectId],
  );
  const swr = useSWRInfinite<RunsPage>(getKey, (key: Parameters<typeof fetchForKey>[0]) => fetchForKey<RunsPage>(key), {
    revalidateFirstPage: false,
    revalidateOnFocus: false,
  });
  const { data, size, setSize, mutate, isValidating, isLoading, error } = swr;
  // A page's runs are made once, when it arrives: the pages read before keep their run objects.
  const runs = useMemo(() => (data ?? []).flatMap(runsOfPage), [data]);
  const firstPage = useMemo(() => (data?.[0] ? runsOfPage(data[0]) : []), [data]);
  const lastFull = data !== undefined && data.length > 0 && (data[data.length - 1]?.results?.length ?? 0) >= RUNS_PAGE_SIZE;
  const loadingMore = isValidating && data !== undefined && size > data.length;

  const loadNextPage = useCallback(() => {
    if (!lastFull || isValidating || runs.length < RUNS_PAGE_SIZE) return;
    void setSize(size + 1);
  }, [lastFull, isValidating, runs.length, setSize, size]);

  /** Back to one page, read afresh; answers its runs. */
  const refetchTaskRuns = useCallback(async (): Promise<HubRun[]> => {
    await setSize(1);
    const pages = await mutate();
    return (pages?.[0]?.results ?? []).map((run) => normalizeTaskRun(run) as HubRun);
  }, [mutate, setSize]);

  return {
    runs,
    /** The first page's runs: the same array while that page is not read again. */
    firstPage,
    /** The first read has answered (or failed). */
    runsRead: data !== undefined || error !== undefined,
    runsLoading: isLoading,
    loadingMore,
    runsError: error as Error | undefined,
    loadNextPage,
    refetchTaskRuns,
  };
}

/** What the tab needs of the runs read: it changes with the first page, not with the pages after it. */
export interface RunsOverview {
  /** The first read has answered (or failed). */
  read: boolean;
  error: Error | undefined;
  firstPage: readonly HubRun[];
}

export const NOTHING_READ: RunsOverview = { read: false, error: undefined, firstPage: [] };

/** What the tab may ask of the runs list's reads. */
export interface RunsControl {
  /** Back to one page, read afresh; answers its runs. */
  refetchTaskRuns: () => Promise<HubRun[]>;
}

export function useProjectSchedules(projectId: string) {
  const answer = useApiGet<{ results?: ProjectSchedule[]; total?: number }>(`${projectPath(projectId)}/schedules`);
  const { sendRequest } = answer;
  const refetchSchedules = useCallback(async () => (await sendRequest())?.results ?? [], [sendRequest]);
  return {
    schedules: useMemo(() => answer.data?.results ?? [], [answer.data]),
    schedulesTotal: answer.data?.total ?? answer.data?.results?.length ?? 0,
    schedulesLoading: answer.isLoading,
    schedulesError: answer.error,
    refetchSchedules,
  };
}
