import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerMeansTaken, NameCheck, NAME_CHECK_DELAY_MS } from './nameCheck';

/** A hub whose answers the test releases one by one, in any order. */
function slowHub() {
  const pending = new Map<string, (taken: boolean) => void>();
  const asked: string[] = [];
  const check = (identifier: string) =>
    new Promise<boolean>((resolve) => {
      asked.push(identifier);
      pending.set(identifier, resolve);
    });
  return { check, asked, answer: (identifier: string, taken: boolean) => pending.get(identifier)!(taken) };
}

describe('the name check', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks once, 250 ms after the last keystroke', async () => {
    const hub = slowHub();
    const check = new NameCheck(hub.check, vi.fn());
    for (const identifier of ['p-e', 'p-ey', 'p-eye', 'p-eyes']) {
      check.update(identifier);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(hub.asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(NAME_CHECK_DELAY_MS);
    expect(hub.asked).toEqual(['p-eyes']);
  });

  it('drops a late answer for an older name', async () => {
    const hub = slowHub();
    const report = vi.fn();
    const check = new NameCheck(hub.check, report);
    check.update('p-old');
    await vi.advanceTimersByTimeAsync(NAME_CHECK_DELAY_MS);
    check.update('p-new');
    await vi.advanceTimersByTimeAsync(NAME_CHECK_DELAY_MS);
    hub.answer('p-new', false);
    await vi.advanceTimersByTimeAsync(0);
    hub.answer('p-old', true);
    await vi.advanceTimersByTimeAsync(0);
    expect(report.mock.calls).toEqual([[false]]);
  });

  it('leaves the warning off when the check fails or the name is emptied', async () => {
    const report = vi.fn();
    const check = new NameCheck(() => Promise.reject(new Error('offline')), report);
    check.update('p-eyes');
    await vi.advanceTimersByTimeAsync(NAME_CHECK_DELAY_MS);
    check.update(undefined);
    expect(report.mock.calls).toEqual([[false], [false]]);
  });

  it.each([
    [{ id: 12 }, true],
    [{ id: null }, false],
    [{ name: 'x' }, false],
    [null, false],
    ['text', false],
  ])('an answer of %j means taken: %s', (answer, taken) => {
    expect(answerMeansTaken(answer)).toBe(taken);
  });
});
