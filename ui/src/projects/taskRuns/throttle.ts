// The progress shown follows the latest event at most once a second: an event arriving within the
// second waits until it is over, and only the newest waiting one is applied.
import { useEffect, useRef, useState } from 'react';

export const PROGRESS_INTERVAL_MS = 1000;

export class LatestThrottle<T> {
  private lastApplied = Number.NEGATIVE_INFINITY;
  private pending: { value: T } | undefined;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly apply: (value: T) => void,
    private readonly interval = PROGRESS_INTERVAL_MS,
    private readonly now: () => number = Date.now,
  ) {}

  push(value: T): void {
    const wait = this.lastApplied + this.interval - this.now();
    if (wait <= 0 && this.timer === undefined) {
      this.lastApplied = this.now();
      this.apply(value);
      return;
    }
    this.pending = { value };
    this.timer ??= setTimeout(() => {
      this.timer = undefined;
      const next = this.pending;
      this.pending = undefined;
      if (next) {
        this.lastApplied = this.now();
        this.apply(next.value);
      }
    }, Math.max(0, wait));
  }

  dispose(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.pending = undefined;
  }
}

/** `value` as it was at most once a second ago. */
export function useLatestEverySecond<T>(value: T, interval = PROGRESS_INTERVAL_MS): T {
  const [shown, setShown] = useState(value);
  const throttle = useRef<LatestThrottle<T> | null>(null);
  useEffect(() => {
    const current = new LatestThrottle<T>(setShown, interval);
    throttle.current = current;
    return () => current.dispose();
  }, [interval]);
  useEffect(() => {
    throttle.current?.push(value);
  }, [value]);
  return shown;
}
