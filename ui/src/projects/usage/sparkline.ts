// The usage history's sparkline as SVG paths. Pure: no React.

export interface SparklinePaths {
  line: string;
  area: string;
}

const round = (value: number) => Math.round(value * 100) / 100;

/**
 * A line through the amounts, scaled between their minimum (bottom) and maximum (top), and the
 * area under it. Equal amounts, or a single one, give a flat line at mid height.
 */
export function sparklinePaths(amounts: readonly number[], width: number, height: number, inset = 2): SparklinePaths | undefined {
  if (amounts.length === 0) return undefined;
  const min = Math.min(...amounts);
  const max = Math.max(...amounts);
  const flat = amounts.length === 1 || max === min;
  const top = inset;
  const bottom = height - inset;
  const y = (amount: number) => (flat ? height / 2 : bottom - ((amount - min) / (max - min)) * (bottom - top));
  const points: [number, number][] =
    amounts.length === 1 ? [[0, height / 2], [width, height / 2]] : amounts.map((amount, i) => [(i / (amounts.length - 1)) * width, y(amount)]);
  const line = points.map(([px, py], i) => `${i === 0 ? 'M' : 'L'}${round(px)} ${round(py)}`).join(' ');
  const area = `${line} L${round(width)} ${height} L0 ${height} Z`;
  return { line, area };
}

/** The amounts of the periods, 0 for a period without a number. */
export function periodAmounts(history: unknown): number[] {
  if (!Array.isArray(history)) return [];
  return history.map((period) => {
    const amount = (period as { totalAmount?: unknown } | null)?.totalAmount;
    return typeof amount === 'number' && Number.isFinite(amount) ? amount : 0;
  });
}

export const totalInferences = (history: unknown): number | undefined => (Array.isArray(history) ? periodAmounts(history).reduce((sum, amount) => sum + amount, 0) : undefined);
