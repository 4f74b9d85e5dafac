// The project's history and activity: action pages read 100 at a time by cursor and shown 12 rows
// a page over what is loaded, the activity's offset pages, and the time cell. Pure: no React.
import { dateParts } from '../../util/dates';
import { projectPath } from '../projects';

export const HISTORY_READ_SIZE = 100;
export const HISTORY_ROWS_PER_PAGE = 12;
export const ACTIVITY_PAGE_SIZE = 12;

export interface ProjectAction {
  username?: string;
  summary?: string;
  timestamp?: string;
}

export interface ActionsPage {
  results?: ProjectAction[];
  cursor?: string | null;
}

export const actionsPath = (projectId: string, cursor?: string) =>
  `${projectPath(projectId)}/actions?limit=${HISTORY_READ_SIZE}${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ''}`;

export const activityPath = (projectId: string, page: number) => `${projectPath(projectId)}/tasks/v2?limit=${ACTIVITY_PAGE_SIZE}&offset=${(page - 1) * ACTIVITY_PAGE_SIZE}`;

export interface HistoryState {
  actions: ProjectAction[];
  /** The cursor of the last page read; none once a page came without one. */
  cursor?: string;
  /** A page was read at least once. */
  started: boolean;
  reading: boolean;
  error?: string;
}

export const initialHistory = (): HistoryState => ({ actions: [], started: false, reading: false });

export const hasMoreActions = (state: HistoryState) => !state.started || state.cursor !== undefined;

/** The pages the table offers: those over the loaded actions, and one more while the hub has more. */
export function historyPageCount(state: HistoryState): number {
  const loaded = Math.ceil(state.actions.length / HISTORY_ROWS_PER_PAGE);
  return state.started && state.cursor !== undefined ? loaded + 1 : Math.max(loaded, 1);
}

export const rowsOfPage = (state: HistoryState, page: number) => state.actions.slice((page - 1) * HISTORY_ROWS_PER_PAGE, page * HISTORY_ROWS_PER_PAGE);

/**
 * Whether showing `page` needs the next read: its rows reach past what is loaded, the last page
 * read had a cursor, and no read is running.
 */
export function needsNextRead(state: HistoryState, page: number): boolean {
  if (state.reading || state.error !== undefined || !state.started || state.cursor === undefined) return false;
  return page * HISTORY_ROWS_PER_PAGE > state.actions.length;
}

/** The state after a page arrived. */
export function withPage(state: HistoryState, page: ActionsPage): HistoryState {
  const cursor = typeof page.cursor === 'string' && page.cursor !== '' ? page.cursor : undefined;
  return { actions: [...state.actions, ...(page.results ?? [])], cursor, started: true, reading: false };
}

/** "Today 09:30", "Yesterday 18:05" or "3 Dec 2026 11:00". */
export function timeCell(value: string | number | undefined, now: Date = new Date()): string | undefined {
  if (value === undefined || value === '') return undefined;
  const parts = dateParts(value, now);
  if (!parts) return undefined;
  return `${parts.dateNoun ?? parts.formattedFullDate} ${parts.formattedTime}`;
}

/** The datasets of a task record joined by commas without blanks. */
export const datasetsText = (ids: unknown) => (Array.isArray(ids) ? ids.map(String).join(',') : '');
