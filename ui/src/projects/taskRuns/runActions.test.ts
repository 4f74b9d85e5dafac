import { describe, expect, it, vi } from 'vitest';
import { cancelRun, deleteSchedule, runDraft, type RunDraftSteps } from './runActions';

const DRAFT = { projectId: 'p1', projectName: 'Study', name: 'Mine', templateVariables: { epochs: 3 }, podIdentifiers: ['ada/scans'], datasetFilters: [] };

function steps(start: RunDraftSteps['startTask']) {
  const order: string[] = [];
  const record = (name: string) => () => void order.push(name);
  const s: RunDraftSteps = {
    saveInProgressRecord: vi.fn(record('saveInProgress')),
    clearDraftRecord: vi.fn(record('clearDraft')),
    selectInProgress: vi.fn(record('selectInProgress')),
    resetTaskEvents: vi.fn(record('resetEvents')),
    startTask: vi.fn(async (args) => {
      order.push('start');
      return start(args);
    }),
    hideDraft: vi.fn(record('hideDraft')),
    forgetTypedName: vi.fn(record('forgetName')),
    selectDraft: vi.fn(record('selectDraft')),
  };
  return { s, order };
}

describe('Run task', () => {
  it('saves and selects the in-progress run, starts it, and only then drops the draft', async () => {
    const { s, order } = steps(async () => ({ success: true }));
    expect(await runDraft(DRAFT, s)).toBe(true);
    expect(order).toEqual(['saveInProgress', 'selectInProgress', 'resetEvents', 'start', 'clearDraft', 'hideDraft', 'forgetName']);
    expect(s.saveInProgressRecord).toHaveBeenCalledWith({ name: 'Mine', templateVariables: { epochs: 3 }, podIdentifiers: ['ada/scans'] });
    expect(s.startTask).toHaveBeenCalledWith(expect.objectContaining({ projectId: 'p1', projectName: 'Study', taskName: 'Mine', podIdentifiers: ['ada/scans'] }));
  });

  it.each([
    ['answers nothing', async () => undefined],
    ['throws', async () => Promise.reject(new Error('boom'))],
  ])('a start that %s keeps the draft, its record and name, and selects it', async (_name, start) => {
    const { s, order } = steps(start);
    expect(await runDraft(DRAFT, s)).toBe(false);
    expect(order.slice(-2)).toEqual(['start', 'selectDraft']);
    expect(s.clearDraftRecord).not.toHaveBeenCalled();
    expect(s.hideDraft).not.toHaveBeenCalled();
    expect(s.forgetTypedName).not.toHaveBeenCalled();
  });

  it('sends no variables when there are none', async () => {
    const { s } = steps(async () => ({ success: true }));
    await runDraft({ ...DRAFT, templateVariables: {} }, s);
    expect(vi.mocked(s.startTask).mock.calls[0]![0].templateVariables).toBeUndefined();
  });
});

describe('Cancel task', () => {
  it.each([
    ['success', async () => ({ success: true }), true, undefined],
    ['a refusal with its error', async () => ({ success: false, error: 'Not running' }), false, 'Not running'],
    ['a refusal without one', async () => ({ success: false }), false, 'There was an error cancelling the task'],
    ['an exception', async () => Promise.reject(new Error('down')), false, 'There was an error cancelling the task'],
  ])('%s', async (_name, cancel, marked, error) => {
    const markCancelling = vi.fn();
    const showError = vi.fn();
    expect(await cancelRun('t-1', { cancel, markCancelling, showError })).toBe(marked);
    expect(markCancelling).toHaveBeenCalledTimes(marked ? 1 : 0);
    if (marked) expect(markCancelling).toHaveBeenCalledWith('t-1');
    expect(showError.mock.calls.map((call) => call[0])).toEqual(error ? [error] : []);
  });
});

describe('Delete schedule', () => {
  const run = (sendDelete: () => Promise<{ ok: boolean; answered: boolean }>) => {
    const order: string[] = [];
    const selectFirstSchedule = vi.fn();
    const showError = vi.fn();
    const done = deleteSchedule('s-1', {
      sendDelete,
      reconcile: async () => void order.push('reconcile'),
      clearSelection: () => void order.push('clear'),
      refetchSchedules: async () => {
        order.push('refetch');
        return [{ id: 's-2' }];
      },
      selectFirstSchedule,
      showError,
    });
    return { done, order, selectFirstSchedule, showError };
  };

  it('reconciles, clears the selection, reads the schedules again and selects the first left', async () => {
    const { done, order, selectFirstSchedule } = run(async () => ({ ok: true, answered: true }));
    expect(await done).toBe(true);
    expect(order).toEqual(['reconcile', 'clear', 'refetch']);
    expect(selectFirstSchedule).toHaveBeenCalledWith([{ id: 's-2' }]);
  });

  it.each([
    ['refused', async () => ({ ok: false, answered: true }), 'There was an error deleting the scheduled run'],
    ['unanswered', async () => Promise.reject(new Error('offline')), 'There was an error removing the scheduled run'],
  ])('%s: says so and keeps everything', async (_name, sendDelete, text) => {
    const { done, order, showError } = run(sendDelete);
    expect(await done).toBe(false);
    expect(order).toEqual([]);
    expect(showError).toHaveBeenCalledWith(text);
  });
});
