import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  hasNextPage,
  initialSelection,
  pollFinishedRun,
  runName,
  selectionOnSwitch,
  selectionView,
  statusLook,
  taskRunsPagePath,
  type HubRun,
  type InitialSelectionInput,
} from './runs';

const run = (id: string, status: string | null): HubRun => ({ id, status });
const RUNS = [run('r-1', 'In progress'), run('r-2', 'Failed'), run('r-3', 'Complete')];

describe('initial selection', () => {
  const base: InitialSelectionInput = { startDraft: false, runningHere: false, runs: RUNS };
  const rows: [string, Partial<InitialSelectionInput>, string | undefined][] = [
    ['startDraft opens the draft', { startDraft: true, selectedTaskRun: 'r-3' }, 'draft'],
    ['a named in-progress record of a run here', { inProgressRecord: { name: 'Mine' }, runningHere: true, draftRecord: { name: 'Draft' } }, 'inProgress'],
    ['an in-progress record without a run here falls to the draft', { inProgressRecord: { name: 'Mine' }, draftRecord: { templateVariables: { a: 1 } } }, 'draft'],
    ['an empty draft record is no draft', { draftRecord: { templateVariables: {} } }, 'r-2'],
    ['the asked run', { selectedTaskRun: 'r-3' }, 'r-3'],
    ['an asked run not listed gives the first finished one', { selectedTaskRun: 'gone' }, 'r-2'],
    ['the first finished run', {}, 'r-2'],
    ['no runs, nothing', { runs: [], selectedTaskRun: 'r-3' }, undefined],
    ['only running runs, nothing', { runs: [run('r-1', 'Waiting')] }, undefined],
  ];
  it.each(rows)('%s', (_name, change, expected) => {
    const item = initialSelection({ ...base, ...change });
    const id = item?.kind === 'run' ? item.run.id : item?.kind;
    expect(id).toBe(expected);
  });
});

describe('selection', () => {
  it('opens and closes the sections per kind', () => {
    expect(selectionView({ kind: 'draft' })).toEqual({ list: 'runs', configurationExpanded: true, resultsExpanded: false, scheduleExpanded: false });
    expect(selectionView({ kind: 'inProgress' })).toMatchObject({ list: 'runs', configurationExpanded: false, resultsExpanded: true });
    expect(selectionView({ kind: 'run', run: RUNS[1]! })).toMatchObject({ list: 'runs', resultsExpanded: true });
    expect(selectionView({ kind: 'schedule', schedule: { id: 's', cronExpression: '0 0 9 * * *' } })).toEqual({
      list: 'schedules',
      configurationExpanded: false,
      resultsExpanded: false,
      scheduleExpanded: true,
    });
  });

  it('switching lists selects the first schedule, or the draft when shown, else the first run', () => {
    const lists = { draftShown: false, runs: RUNS, schedules: [{ id: 's-1', runFrom: '2026-01-01T00:00:00Z' }] };
    expect(selectionOnSwitch('schedules', lists)).toMatchObject({ kind: 'schedule', schedule: { id: 's-1' } });
    expect(selectionOnSwitch('schedules', { ...lists, schedules: [] })).toBeUndefined();
    expect(selectionOnSwitch('runs', { ...lists, draftShown: true })).toEqual({ kind: 'draft' });
    expect(selectionOnSwitch('runs', lists)).toMatchObject({ kind: 'run', run: { id: 'r-1' } });
    expect(selectionOnSwitch('runs', { ...lists, runs: [] })).toBeUndefined();
  });
});

describe('names and looks', () => {
  const now = new Date(2026, 2, 4, 16, 5);
  it.each([
    [{ typedName: 'Typed', itemName: 'Hub', recordName: 'Local' }, 'Typed'],
    [{ itemName: 'Hub', recordName: 'Local' }, 'Hub'],
    [{ recordName: 'Local', createdAt: new Date(2025, 0, 2, 9, 7) }, 'Local'],
    [{ createdAt: new Date(2025, 0, 2, 9, 7) }, 'Run 2 Jan 2025 09:07'],
    [{}, 'Run 4 Mar 2026 16:05'],
    [{ createdAt: 'not a date' }, 'Run 4 Mar 2026 16:05'],
  ])('%o → %s', (parts, name) => {
    expect(runName({ ...parts, now })).toBe(name);
  });

  it.each([
    ['Complete', 'Success', 'green', 'success'],
    ['Partially Complete', 'Success', 'green', 'success'],
    ['Rejected', 'Failed', 'pink', 'failure'],
    ['Timed out', 'Failed', 'pink', 'failure'],
    ['Skipped', 'Skipped', 'grey', 'skipped'],
    ['Cancelling', 'Cancelling', 'grey', 'stopped'],
    ['Cancelled', 'Cancelled', 'grey', 'stopped'],
    ['In progress', 'In progress', 'yellow', 'neutral'],
    ['Waiting', 'Waiting', 'grey', 'neutral'],
  ])('%s shows %s', (status, label, colour, icon) => {
    expect(statusLook(status)).toEqual({ label, colour, icon });
  });
});

describe('paging', () => {
  it('asks 30 a page from page × 30, for the runs the user started', () => {
    expect(taskRunsPagePath('p 1', 2)).toBe('/api/projects/p%201/tasks/v2?initiatedBy=me&limit=30&offset=60');
  });

  it('asks a next page only while the last was full', () => {
    const page = (n: number) => ({ results: Array.from({ length: n }, (_, i) => i) });
    expect(hasNextPage(undefined)).toBe(false);
    expect(hasNextPage([page(30)])).toBe(true);
    expect(hasNextPage([page(30), page(29)])).toBe(false);
    expect(hasNextPage([page(30), page(0)])).toBe(false);
  });

  it('1,000 runs take 34 pages', () => {
    const pages: { results: number[] }[] = [];
    let offset = 0;
    do {
      pages.push({ results: Array.from({ length: Math.max(0, Math.min(30, 1000 - offset)) }, (_, i) => offset + i) });
      offset += 30;
    } while (hasNextPage(pages));
    expect(pages).toHaveLength(34);
  });
});

describe('the hub poll after a finish', () => {
  afterEach(() => void vi.useRealTimers());
  const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

  it('asks once a second until the hub reports the run finished', async () => {
    vi.useFakeTimers();
    const answers = [run('t', 'In progress'), run('t', 'Waiting'), run('t', 'Complete')];
    const fetchRun = vi.fn(async () => answers.shift());
    const done = pollFinishedRun(fetchRun, sleep);
    await vi.advanceTimersByTimeAsync(999);
    expect(fetchRun).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchRun).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000);
    await expect(done).resolves.toMatchObject({ status: 'Complete' });
    expect(fetchRun).toHaveBeenCalledTimes(3);
  });

  it('gives up after the fifth try, failed reads counted', async () => {
    vi.useFakeTimers();
    let calls = 0;
    const fetchRun = vi.fn(async () => {
      calls += 1;
      if (calls === 2) throw new Error('HTTP 500');
      return run('t', 'In progress');
    });
    const done = pollFinishedRun(fetchRun, sleep);
    await vi.advanceTimersByTimeAsync(10_000);
    await expect(done).resolves.toMatchObject({ status: 'In progress' });
    expect(fetchRun).toHaveBeenCalledTimes(5);
  });
});
