import { describe, expect, it } from 'vitest';
import { periodAmounts, sparklinePaths, totalInferences } from './sparkline';

const ys = (line: string) => [...line.matchAll(/[ML][\d.]+ ([\d.]+)/g)].map((m) => Number(m[1]));

describe('sparkline', () => {
  it('scales between the minimum at the bottom and the maximum at the top', () => {
    const paths = sparklinePaths([5, 10, 0], 150, 40)!;
    expect(paths.line).toBe('M0 20 L75 2 L150 38');
    expect(paths.area).toBe('M0 20 L75 2 L150 38 L150 40 L0 40 Z');
  });

  it.each([
    ['all equal', [7, 7, 7]],
    ['one period', [12]],
    ['all zero', [0, 0]],
  ])('draws %s flat at mid height', (_case, amounts) => {
    const line = sparklinePaths(amounts, 150, 40)!.line;
    expect(new Set(ys(line))).toEqual(new Set([20]));
    expect(line.startsWith('M0 ')).toBe(true);
    expect(line).toContain('L150 ');
  });

  it('draws nothing without periods', () => {
    expect(sparklinePaths([], 150, 40)).toBeUndefined();
  });

  it('sums the periods and counts a period without a number as 0', () => {
    const history = [{ totalAmount: 3 }, { totalAmount: 'x' }, null, { totalAmount: 4 }];
    expect(periodAmounts(history)).toEqual([3, 0, 0, 4]);
    expect(totalInferences(history)).toBe(7);
    expect(totalInferences({ error: 1 })).toBeUndefined();
    expect(totalInferences([])).toBe(0);
  });
});
