import { describe, expect, it, vi } from 'vitest';
import type { HubCaller } from './hub';
import { fetchTaskRun, isScheduleRecord, isTaskRunFinished, taskRunName } from './taskRuns';

describe('task-run operations', () => {
  it.each([
    [{ cronExpression: '0 0 * * * *' }, true],
    [{ runFrom: '2026-01-01' }, true],
    [{ id: 'run' }, false],
    [null, false],
  ])('schedule record %j: %s', (value, expected) => {
    expect(isScheduleRecord(value)).toBe(expected);
  });

  it.each([
    [null, false],
    ['In progress', false],
    ['Waiting', false],
    ['Completed', true],
    ['Failed', true],
  ])('a run with status %j is finished: %s', (status, expected) => {
    expect(isTaskRunFinished({ status })).toBe(expected);
  });

  it('names a run after the text given or the date in full', () => {
    expect(taskRunName('nightly')).toBe('Run nightly');
    expect(taskRunName(new Date(2026, 11, 27, 14, 5, 9))).toMatch(/^Run Sunday, December 27th, 2026 at 2:05:09 PM/);
  });

  it('reads a run from the hub with its creation time, and nothing for the placeholders or missing ids', async () => {
    const hub = vi.fn(async () => ({ ok: true, status: 200, data: { id: 't/1', status: 'Completed', firstTimestamp: '2026-12-27T01:00:00Z' } }));
    const caller = hub as unknown as HubCaller;
    await expect(fetchTaskRun(caller, 'p 1', 't/1')).resolves.toEqual({
      id: 't/1', status: 'Completed', firstTimestamp: '2026-12-27T01:00:00Z', created_at: '2026-12-27T01:00:00Z',
    });
    expect(hub).toHaveBeenCalledWith('GET', '/api/projects/p%201/tasks/t%2F1');
    for (const [projectId, taskId] of [['p1', 'inProgress'], ['p1', 'draft'], ['', 't1'], ['p1', undefined]]) {
      await expect(fetchTaskRun(caller, projectId, taskId)).resolves.toBeUndefined();
    }
    expect(hub).toHaveBeenCalledOnce();
    hub.mockResolvedValueOnce({ ok: true, status: 200, data: { success: false, errorMessage: 'no' } } as never);
    await expect(fetchTaskRun(caller, 'p1', 't1')).resolves.toBeUndefined();
  });
});
