// The schedule form of a draft run: its state, option lists and defaults, the cron expression it
// writes and the form it reads back from a stored schedule. Pure functions, no React.
import { endOfDay } from 'date-fns';

export type SchedulingOption = 'run-now' | 'schedule-once' | 'schedule-repeat';
export type RepeatFrequency = 'daily' | 'weekly' | 'monthly' | 'custom';
export type DailyFrequency = 'once' | 'multiple';
export type RepeatEntity = 'hours' | 'minutes';
export type Weekday = 'MON' | 'TUE' | 'WED' | 'THU' | 'FRI' | 'SAT' | 'SUN';

export interface MultipleRunSetting {
  repeatEntity: RepeatEntity;
  repeatDuration: string;
  /** "HH:mm" */
  runStartTime?: string;
  /** "HH:mm" */
  runEndTime?: string;
}

export interface ScheduleFormState {
  schedulingOption: SchedulingOption;
  startDate: Date;
  /** "HH:mm"; absent when no time is free or chosen. */
  startTime?: string;
  repeatFrequency: RepeatFrequency;
  /** "HH:mm" */
  dailyRunTime?: string;
  dailyFrequency: DailyFrequency;
  multipleRun: MultipleRunSetting;
  weekday: Weekday;
  dayOfMonth: number;
  customDays: Weekday[];
  endDate?: Date;
  repeatIndefinitely: boolean;
}

interface Option<T extends string> {
  value: T;
  label: string;
}

export const SCHEDULING_OPTIONS: Option<SchedulingOption>[] = [
  { value: 'run-now', label: 'Run now' },
  { value: 'schedule-once', label: 'Schedule once' },
  { value: 'schedule-repeat', label: 'Schedule repeat' },
];

export const REPEAT_FREQUENCIES: Option<RepeatFrequency>[] = [
  { value: 'daily', label: 'Daily' },
  { value: 'weekly', label: 'Weekly' },
  { value: 'monthly', label: 'Monthly' },
  { value: 'custom', label: 'Custom' },
];

export const DAILY_FREQUENCIES: Option<DailyFrequency>[] = [
  { value: 'once', label: 'Run once a day' },
  { value: 'multiple', label: 'Run multiple times a day' },
];

export const REPEAT_ENTITIES: Option<RepeatEntity>[] = [
  { value: 'hours', label: 'Hours' },
  { value: 'minutes', label: 'Minutes' },
];

export const REPEAT_DURATIONS: Record<RepeatEntity, string[]> = {
  hours: Array.from({ length: 23 }, (_, i) => String(i + 1)),
  minutes: ['15', '30'],
};

export const WEEKDAYS: (Option<Weekday> & { chip: string })[] = [
  { value: 'MON', label: 'Monday', chip: 'Mon' },
  { value: 'TUE', label: 'Tuesday', chip: 'Tue' },
  { value: 'WED', label: 'Wednesday', chip: 'Wed' },
  { value: 'THU', label: 'Thursday', chip: 'Thu' },
  { value: 'FRI', label: 'Friday', chip: 'Fri' },
  { value: 'SAT', label: 'Saturday', chip: 'Sat' },
  { value: 'SUN', label: 'Sunday', chip: 'Sun' },
];

export const DAYS_OF_MONTH: number[] = Array.from({ length: 28 }, (_, i) => i + 1);

const pad = (n: number) => String(n).padStart(2, '0');

function timesEvery(stepMinutes: number): string[] {
  const times: string[] = [];
  for (let m = 0; m < 24 * 60; m += stepMinutes) times.push(`${pad(Math.floor(m / 60))}:${pad(m % 60)}`);
  return times;
}

/** Start and daily run times. */
export const QUARTER_HOUR_TIMES = timesEvery(15);
/** The multiple-run "From" and "To" times. */
export const HOURLY_TIMES = timesEvery(60);

function parseTime(time: string | undefined): { hours: number; minutes: number } | undefined {
  const match = /^(\d{1,2}):(\d{2})$/.exec(time ?? '');
  if (!match) return undefined;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  return hours < 24 && minutes < 60 ? { hours, minutes } : undefined;
}

function atTime(day: Date, time: { hours: number; minutes: number }): Date {
  const at = new Date(day);
  at.setHours(time.hours, time.minutes, 0, 0);
  return at;
}

/** Whether a start time is offered for `day`: on today only the times after now. */
export function isStartTimeFree(time: string, day: Date, now: Date): boolean {
  const parsed = parseTime(time);
  return parsed !== undefined && atTime(day, parsed).getTime() > now.getTime();
}

/** The first free 15-minute slot of `day`, or undefined when none is left (after 23:45 today). */
export function firstFreeStartTime(day: Date, now: Date): string | undefined {
  return QUARTER_HOUR_TIMES.find((time) => isStartTimeFree(time, day, now));
}

/** The "To" times are those after the chosen "From". */
export function isEndTimeOffered(time: string, from: string | undefined): boolean {
  const start = parseTime(from);
  const end = parseTime(time);
  if (!start || !end) return false;
  return end.hours * 60 + end.minutes > start.hours * 60 + start.minutes;
}

/** The form of a new draft. */
export function defaultScheduleForm(now: Date): ScheduleFormState {
  const startDate = new Date(now);
  startDate.setHours(0, 0, 0, 0);
  return {
    schedulingOption: 'run-now',
    startDate,
    startTime: firstFreeStartTime(startDate, now),
    repeatFrequency: 'daily',
    dailyFrequency: 'once',
    multipleRun: { repeatEntity: 'minutes', repeatDuration: '15' },
    weekday: 'MON',
    dayOfMonth: startDate.getDate(),
    customDays: [],
    repeatIndefinitely: true,
  };
}

/** Changing the unit resets the duration to the unit's first value. */
export function withRepeatEntity(setting: MultipleRunSetting, repeatEntity: RepeatEntity): MultipleRunSetting {
  return { ...setting, repeatEntity, repeatDuration: REPEAT_DURATIONS[repeatEntity][0] ?? '1' };
}

/** The day of month follows the start date. */
export function withStartDate(form: ScheduleFormState, startDate: Date): ScheduleFormState {
  return { ...form, startDate, dayOfMonth: startDate.getDate() };
}

/** Minutes and hours fields of a daily time; 00:00 when there is none. */
function timeFields(time: string | undefined): { minutes: string; hours: string } {
  const parsed = parseTime(time) ?? { hours: 0, minutes: 0 };
  return { minutes: String(parsed.minutes), hours: String(parsed.hours) };
}

/** Minutes and hours fields of the several-times-a-day setting; empty when its numbers can't be read. */
function multipleRunFields(setting: MultipleRunSetting): { minutes: string; hours: string } {
  const start = parseTime(setting.runStartTime)?.hours;
  const end = parseTime(setting.runEndTime)?.hours;
  const duration = Number.parseInt(setting.repeatDuration, 10);
  if (start === undefined || end === undefined || Number.isNaN(duration)) return { minutes: '', hours: '' };
  if (setting.repeatEntity === 'hours') {
    return { minutes: '0', hours: `${start}-${end}${duration > 1 ? `/${duration}` : ''}` };
  }
  return { minutes: `*/${duration}`, hours: end - start > 1 ? `${start}-${end - 1}` : String(start) };
}

function dailyFields(form: ScheduleFormState) {
  return form.dailyFrequency === 'multiple' ? multipleRunFields(form.multipleRun) : timeFields(form.dailyRunTime);
}

/** The cron expression (seconds first, six fields) of a repeating schedule. */
export function cronFromForm(form: ScheduleFormState): string {
  switch (form.repeatFrequency) {
    case 'daily': {
      const { minutes, hours } = dailyFields(form);
      return `0 ${minutes} ${hours} * * *`;
    }
    case 'weekly': {
      const { minutes, hours } = timeFields(form.dailyRunTime);
      return `0 ${minutes} ${hours} ? * ${form.weekday}`;
    }
    case 'monthly': {
      const { minutes, hours } = timeFields(form.dailyRunTime);
      return `0 ${minutes} ${hours} ${form.dayOfMonth} * ?`;
    }
    case 'custom': {
      const { minutes, hours } = dailyFields(form);
      const days = form.customDays.length > 0 ? form.customDays.join(',') : '*';
      return `0 ${minutes} ${hours} ? * ${days}`;
    }
  }
}

const isNumber = (field: string | undefined) => field !== undefined && /^\d+$/.test(field);
const hourLabel = (hour: number) => `${pad(hour)}:00`;

/** The parts of the form a stored cron expression sets (editing a schedule). */
export function formFromCron(cron: string): Partial<ScheduleFormState> {
  const [, minutes, hours, dayOfMonth, month, dayOfWeek] = cron.trim().split(/\s+/);
  const form: Partial<ScheduleFormState> = {};
  if (isNumber(minutes) && isNumber(hours)) form.dailyRunTime = `${pad(Number(hours))}:${pad(Number(minutes))}`;

  if (dayOfMonth === '*' && month === '*' && dayOfWeek === '*') form.repeatFrequency = 'daily';
  else if (dayOfWeek !== undefined && /^[A-Z]{3}$/.test(dayOfWeek)) {
    form.repeatFrequency = 'weekly';
    form.weekday = dayOfWeek as Weekday;
  } else if (dayOfWeek?.includes(',')) {
    form.repeatFrequency = 'custom';
    form.customDays = dayOfWeek.split(',') as Weekday[];
  } else if (isNumber(dayOfMonth)) {
    form.repeatFrequency = 'monthly';
    form.dayOfMonth = Number(dayOfMonth);
  }

  const everyMinutes = /^\*\/(\d+)$/.exec(minutes ?? '');
  const hourRange = /^(\d+)-(\d+)(?:\/(\d+))?$/.exec(hours ?? '');
  if (everyMinutes) {
    const from = hourRange ? Number(hourRange[1]) : isNumber(hours) ? Number(hours) : undefined;
    const last = hourRange ? Number(hourRange[2]) : from;
    if (from !== undefined && last !== undefined) {
      form.dailyFrequency = 'multiple';
      form.multipleRun = {
        repeatEntity: 'minutes',
        repeatDuration: everyMinutes[1] ?? '15',
        runStartTime: hourLabel(from),
        runEndTime: hourLabel(last + 1),
      };
    }
  } else if (minutes === '0' && hourRange) {
    form.dailyFrequency = 'multiple';
    form.multipleRun = {
      repeatEntity: 'hours',
      repeatDuration: hourRange[3] ?? '1',
      runStartTime: hourLabel(Number(hourRange[1])),
      runEndTime: hourLabel(Number(hourRange[2])),
    };
  }
  return form;
}

/** The parts of a stored schedule the form shows. */
export interface StoredScheduleTimes {
  runFrom?: string | null;
  runUntil?: string | null;
  cronExpression?: string | null;
}

/** The form of an existing schedule, on top of `base` (the draft's defaults). */
export function formFromSchedule(schedule: StoredScheduleTimes, base: ScheduleFormState): ScheduleFormState {
  let form: ScheduleFormState = { ...base };
  if (schedule.runFrom) {
    const start = new Date(schedule.runFrom);
    if (!Number.isNaN(start.getTime())) {
      const day = new Date(start);
      day.setHours(0, 0, 0, 0);
      form = withStartDate(form, day);
      form.startTime = `${pad(start.getHours())}:${pad(start.getMinutes())}`;
      form.schedulingOption = 'schedule-once';
    }
  }
  if (schedule.runUntil) {
    const end = new Date(schedule.runUntil);
    if (!Number.isNaN(end.getTime())) {
      end.setHours(0, 0, 0, 0);
      form.endDate = end;
      form.repeatIndefinitely = false;
    }
  }
  if (schedule.cronExpression) {
    form = { ...form, ...formFromCron(schedule.cronExpression), schedulingOption: 'schedule-repeat' };
  }
  return form;
}

/** The start instant: the start date at the start time, zero seconds. */
export function startInstant(form: ScheduleFormState): Date | undefined {
  const time = parseTime(form.startTime);
  return time ? atTime(form.startDate, time) : undefined;
}

/**
 * The last instant a schedule may run: the end of its end date in local time, so the runs of
 * that day still happen.
 */
export function runUntilInstant(endDate: Date): Date {
  return endOfDay(endDate);
}

/** The times of a schedule request body. A one-shot schedule sends no cron and no end. */
export function scheduleTimes(form: ScheduleFormState): StoredScheduleTimes {
  const start = startInstant(form);
  const times: StoredScheduleTimes = { runFrom: start?.toISOString() };
  if (form.schedulingOption !== 'schedule-repeat') return times;
  times.cronExpression = cronFromForm(form);
  if (!form.repeatIndefinitely && form.endDate) times.runUntil = runUntilInstant(form.endDate).toISOString();
  return times;
}

export interface ScheduleFormErrors {
  startTime?: string;
  endDate?: string;
  runStartTime?: boolean;
  runEndTime?: boolean;
  customDays?: string;
}

/** The submit checks; an empty answer lets the submission go on. */
export function validateScheduleForm(form: ScheduleFormState): ScheduleFormErrors {
  const errors: ScheduleFormErrors = {};
  if (!form.startTime) errors.startTime = 'Start run time is required';
  if (form.schedulingOption !== 'schedule-repeat') return errors;
  if (!form.repeatIndefinitely && !form.endDate) errors.endDate = 'Run until is required';
  const usesDaily = form.repeatFrequency === 'daily' || form.repeatFrequency === 'custom';
  if (usesDaily && form.dailyFrequency === 'multiple') {
    if (!form.multipleRun.runStartTime) errors.runStartTime = true;
    if (!form.multipleRun.runEndTime) errors.runEndTime = true;
  }
  if (form.repeatFrequency === 'custom' && form.customDays.length === 0) {
    errors.customDays = 'Select at least one day of the week to schedule the task';
  }
  return errors;
}

/** The caption under "From" and "To" when one of them is missing at submit. */
export const MISSING_RUN_TIMES = 'Both from and until time is required';

const CRON_FORM =
  /^[\d*,?/\\-]+ [\d*,?/\\-]+ [\d*,?/\\-]+ [\d*,?/\\-]+ [A-Za-z\d*,/-]+ [A-Za-z\d*?,#/-]+( [\d*/\\-]+)?$/;

/** Whether a cron expression has the six (or seven) fields a schedule may hold. */
export function isValidCron(cron: string): boolean {
  return CRON_FORM.test(cron);
}
