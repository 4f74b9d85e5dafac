// The schedule's summary sentence: when it starts, how it repeats and until when.
import cronstrue from 'cronstrue';
import { format } from 'date-fns';
import { isValidCron, type Weekday } from './cron';

export const INVALID_CRON = 'cronExpression has an invalid format';

const DAY_ORDER: Weekday[] = ['MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT', 'SUN'];

/** The day-of-week list sorted Monday first (other forms are left as they are). */
function sortedDays(field: string): string {
  const days = field.split(',');
  if (days.length < 2 || !days.every((day) => DAY_ORDER.includes(day as Weekday))) return field;
  return [...days].sort((a, b) => DAY_ORDER.indexOf(a as Weekday) - DAY_ORDER.indexOf(b as Weekday)).join(',');
}

/** The English description of a six-field cron expression, as the summary writes it. */
export function describeCron(cron: string): string {
  if (!isValidCron(cron)) throw new Error(INVALID_CRON);
  const fields = cron.split(' ');
  if (fields[5] !== undefined) fields[5] = sortedDays(fields[5]);
  const text = cronstrue.toString(fields.join(' '), { verbose: true, use24HourTimeFormat: true });
  return (text.charAt(0).toLowerCase() + text.slice(1))
    .replace('at 0 minutes past the hour, ', '')
    .replace(', only on', ' every')
    .replace('of the month', 'of every month');
}

/** "d MMM" in the current year, else "d MMM y", then " at " and "HH:mm". */
export function startText(start: Date, now: Date): string {
  const day = format(start, start.getFullYear() === now.getFullYear() ? 'd MMM' : 'd MMM y');
  return `${day} at ${format(start, 'HH:mm')}`;
}

export function scheduleSummary(
  schedule: { runFrom?: string | null; runUntil?: string | null; cronExpression?: string | null },
  now: Date = new Date(),
): string {
  const start = startText(schedule.runFrom ? new Date(schedule.runFrom) : now, now);
  if (!schedule.cronExpression) return `Scheduled to run on ${start}`;
  const description = describeCron(schedule.cronExpression);
  if (schedule.runUntil) {
    const end = new Date(schedule.runUntil);
    return `Scheduled to run ${description} from ${start} until ${format(end, 'd MMM y')} at ${format(end, 'HH:mm')}`;
  }
  return `Scheduled to run ${description} from ${start}`;
}

export const MISSING_DATASET_ALERT =
  'There is an issue with this schedule, and it can no longer run as the dataset has been unlinked. Please cancel it and create a new schedule.';
export const MISSING_SCHEDULE_ALERT = 'There is an issue starting this schedule. Please try restarting the desktop app.';
export const SCHEDULE_INFO =
  'Scheduled tasks will attempt to run at the designated time but may be skipped if another task is already running, your computer is offline, or your dataset is disconnected.';
