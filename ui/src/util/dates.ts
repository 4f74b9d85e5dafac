// Dates as the interface shows them.
import { differenceInCalendarDays, format, isValid } from 'date-fns';

export const DATE = 'd MMM';
export const FULL_DATE = 'd MMM y';
export const TIME = 'HH:mm';
export const FULL_DATE_TIME = 'd MMM y HH:mm';

export interface DateParts {
  formattedDate: string;
  formattedFullDate: string;
  formattedFullDateTime: string;
  formattedTime: string;
  dayOfWeek: string;
  dateNoun: 'Today' | 'Yesterday' | undefined;
  day: number;
  month: number;
  year: number;
  hours: number;
  minutes: number;
  seconds: number;
}

export type DateInput = Date | number | string;

function toDate(input: DateInput): Date {
  if (input instanceof Date) return input;
  if (typeof input === 'number') {
    const asMs = new Date(input);
    // A number that reads as a date in 1970 is a count of seconds.
    return asMs.getUTCFullYear() === 1970 ? new Date(input * 1000) : asMs;
  }
  return new Date(input);
}

/** The parts of a date, or undefined (logged through `onInvalid`) when it is not a date. */
export function dateParts(
  input: DateInput,
  now: Date = new Date(),
  onInvalid: (message: string) => void = () => undefined,
): DateParts | undefined {
  const date = toDate(input);
  if (!isValid(date)) {
    onInvalid('Failed to format date.');
    return undefined;
  }
  const days = differenceInCalendarDays(now, date);
  return {
    formattedDate: format(date, DATE),
    formattedFullDate: format(date, FULL_DATE),
    formattedFullDateTime: format(date, FULL_DATE_TIME),
    formattedTime: format(date, TIME),
    dayOfWeek: format(date, 'iii'),
    dateNoun: days === 0 ? 'Today' : days === 1 ? 'Yesterday' : undefined,
    day: date.getDate(),
    month: date.getMonth() + 1,
    year: date.getFullYear(),
    hours: date.getHours(),
    minutes: date.getMinutes(),
    seconds: date.getSeconds(),
  };
}
