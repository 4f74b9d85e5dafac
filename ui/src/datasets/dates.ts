// Dates inside a data source entry are plain calendar days: {year, month (1-12), day}. They are
// taken from the local date parts, so the day the user picked is the day that is stored whatever
// the machine's time zone.
export interface DateValue {
  year: number;
  month: number;
  day: number;
}

const isWhole = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value);

export function isDateValue(value: unknown): value is DateValue {
  if (typeof value !== 'object' || value === null) return false;
  const { year, month, day } = value as Partial<DateValue>;
  return isWhole(year) && isWhole(month) && isWhole(day) && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

export const isValidDate = (value: unknown): value is Date => value instanceof Date && !Number.isNaN(value.getTime());

export const dateToDateValue = (date: Date): DateValue => ({ year: date.getFullYear(), month: date.getMonth() + 1, day: date.getDate() });

export const dateValueToDate = ({ year, month, day }: DateValue): Date => new Date(year, month - 1, day);

/**
 * A form or stored value read as a calendar day: a date, a date value, or an ISO text (what a
 * date becomes once the inputs went through the pod file). Anything else is not a date.
 */
export function readDateValue(value: unknown): DateValue | undefined {
  if (isValidDate(value)) return dateToDateValue(value);
  if (isDateValue(value)) return { year: value.year, month: value.month, day: value.day };
  if (typeof value === 'string' && /^\d{4}-\d{2}-\d{2}(T[\d:.]+(Z|[+-]\d{2}:?\d{2})?)?$/.test(value)) {
    const date = /T/.test(value) ? new Date(value) : new Date(`${value}T00:00:00`);
    if (isValidDate(date)) return dateToDateValue(date);
  }
  return undefined;
}
