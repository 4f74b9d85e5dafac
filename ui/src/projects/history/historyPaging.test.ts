import { describe, expect, it } from 'vitest';
import { actionsPath, activityPath, datasetsText, historyPageCount, initialHistory, needsNextRead, rowsOfPage, timeCell, withPage, type HistoryState } from './historyPaging';

const actions = (from: number, count: number) => Array.from({ length: count }, (_, i) => ({ username: 'u', summary: `Action ${from + i}`, timestamp: '2026-01-01T00:00:00Z' }));

describe('history paging', () => {
  it('250 actions: 100 at first, the next 100 only when a page reaches past them, none while reading', () => {
    let state: HistoryState = withPage(initialHistory(), { results: actions(1, 100), cursor: '100' });
    expect(historyPageCount(state)).toBe(10);
    // Pages 1 to 8 end within the first 100 (8 × 12 = 96).
    for (let page = 1; page <= 8; page += 1) expect(needsNextRead(state, page)).toBe(false);
    expect(needsNextRead(state, 9)).toBe(true);
    expect(needsNextRead({ ...state, reading: true }, 9)).toBe(false);
    expect(rowsOfPage(state, 9).map((a) => a.summary)).toEqual(['Action 97', 'Action 98', 'Action 99', 'Action 100']);

    state = withPage(state, { results: actions(101, 100), cursor: '200' });
    expect(historyPageCount(state)).toBe(18);
    expect(needsNextRead(state, 9)).toBe(false);
    expect(needsNextRead(state, 17)).toBe(true);

    state = withPage(state, { results: actions(201, 50) });
    expect(state.cursor).toBeUndefined();
    expect(historyPageCount(state)).toBe(21);
    expect(needsNextRead(state, 21)).toBe(false);
    expect(rowsOfPage(state, 21).map((a) => a.summary)).toEqual(['Action 241', 'Action 242', 'Action 243', 'Action 244', 'Action 245', 'Action 246', 'Action 247', 'Action 248', 'Action 249', 'Action 250']);
  });

  it('an empty first page is the last; a failed read asks nothing more', () => {
    expect(historyPageCount(withPage(initialHistory(), { results: [] }))).toBe(1);
    const failed = { ...withPage(initialHistory(), { results: actions(1, 100), cursor: 'c' }), error: 'HTTP 500' };
    expect(needsNextRead(failed, 9)).toBe(false);
  });

  it('asks in the hub order, the cursor encoded', () => {
    expect(actionsPath('p 1')).toBe('/api/projects/p%201/actions?limit=100');
    expect(actionsPath('p1', 'a+b/=')).toBe('/api/projects/p1/actions?limit=100&cursor=a%2Bb%2F%3D');
    expect(activityPath('p1', 3)).toBe('/api/projects/p1/tasks/v2?limit=12&offset=24');
  });
});

describe('cells', () => {
  const now = new Date(2026, 11, 27, 15, 0);
  it.each([
    ['today', new Date(2026, 11, 27, 9, 5).toISOString(), 'Today 09:05'],
    ['yesterday', new Date(2026, 11, 26, 23, 59).toISOString(), 'Yesterday 23:59'],
    ['earlier', new Date(2026, 11, 3, 7, 30).toISOString(), '3 Dec 2026 07:30'],
    ['not a date', 'soon', undefined],
  ])('time cell %s', (_name, value, text) => {
    expect(timeCell(value, now)).toBe(text);
  });

  it('joins dataset ids without blanks', () => {
    expect(datasetsText(['a', 'b', 3])).toBe('a,b,3');
    expect(datasetsText(undefined)).toBe('');
  });
});
