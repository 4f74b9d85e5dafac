import { afterEach, describe, expect, it, vi } from 'vitest';
import { LatestThrottle } from './throttle';

afterEach(() => void vi.useRealTimers());

describe('progress at most once a second', () => {
  it('applies the first event at once and the newest of the next second when it is over', () => {
    vi.useFakeTimers();
    const applied: number[] = [];
    const throttle = new LatestThrottle<number>((value) => applied.push(value), 1000, () => Date.now());
    throttle.push(1);
    vi.advanceTimersByTime(200);
    throttle.push(2);
    throttle.push(3);
    expect(applied).toEqual([1]);
    vi.advanceTimersByTime(799);
    expect(applied).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(applied).toEqual([1, 3]);
    // A quiet second later an event is applied at once again.
    vi.advanceTimersByTime(1500);
    throttle.push(4);
    expect(applied).toEqual([1, 3, 4]);
  });

  it('drops what waits when disposed', () => {
    vi.useFakeTimers();
    const applied: number[] = [];
    const throttle = new LatestThrottle<number>((value) => applied.push(value));
    throttle.push(1);
    throttle.push(2);
    throttle.dispose();
    vi.advanceTimersByTime(5000);
    expect(applied).toEqual([1]);
  });
});
