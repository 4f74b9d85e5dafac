import { describe, expect, it } from 'vitest';
import {
  cronFromForm,
  defaultScheduleForm,
  firstFreeStartTime,
  formFromCron,
  formFromSchedule,
  isValidCron,
  scheduleTimes,
  validateScheduleForm,
  withRepeatEntity,
  type ScheduleFormState,
} from './cron';

const NOW = new Date(2026, 5, 10, 8, 7); // 10 June 2026, 08:07 local
const base = (): ScheduleFormState => ({ ...defaultScheduleForm(NOW), schedulingOption: 'schedule-repeat' });

describe('cron from the form and back', () => {
  const cases: { name: string; form: Partial<ScheduleFormState>; cron: string }[] = [
    { name: 'daily once', form: { dailyRunTime: '07:05' }, cron: '0 5 7 * * *' },
    {
      name: 'every 2 hours from 08:00 to 18:00',
      form: { dailyFrequency: 'multiple', multipleRun: { repeatEntity: 'hours', repeatDuration: '2', runStartTime: '08:00', runEndTime: '18:00' } },
      cron: '0 0 8-18/2 * * *',
    },
    {
      name: 'every hour from 08:00 to 12:00',
      form: { dailyFrequency: 'multiple', multipleRun: { repeatEntity: 'hours', repeatDuration: '1', runStartTime: '08:00', runEndTime: '12:00' } },
      cron: '0 0 8-12 * * *',
    },
    {
      name: 'every 15 minutes from 08:00 to 10:00',
      form: { dailyFrequency: 'multiple', multipleRun: { repeatEntity: 'minutes', repeatDuration: '15', runStartTime: '08:00', runEndTime: '10:00' } },
      cron: '0 */15 8-9 * * *',
    },
    {
      name: 'every 30 minutes within one hour',
      form: { dailyFrequency: 'multiple', multipleRun: { repeatEntity: 'minutes', repeatDuration: '30', runStartTime: '14:00', runEndTime: '15:00' } },
      cron: '0 */30 14 * * *',
    },
    { name: 'weekly on Wednesday at 09:30', form: { repeatFrequency: 'weekly', weekday: 'WED', dailyRunTime: '09:30' }, cron: '0 30 9 ? * WED' },
    { name: 'monthly on the 12th', form: { repeatFrequency: 'monthly', dayOfMonth: 12, dailyRunTime: '23:45' }, cron: '0 45 23 12 * ?' },
    { name: 'custom Monday and Friday at 07:00', form: { repeatFrequency: 'custom', customDays: ['MON', 'FRI'], dailyRunTime: '07:00' }, cron: '0 0 7 ? * MON,FRI' },
    {
      name: 'custom days several times a day',
      form: {
        repeatFrequency: 'custom',
        customDays: ['TUE', 'THU'],
        dailyFrequency: 'multiple',
        multipleRun: { repeatEntity: 'hours', repeatDuration: '3', runStartTime: '06:00', runEndTime: '21:00' },
      },
      cron: '0 0 6-21/3 ? * TUE,THU',
    },
  ];

  it.each(cases)('$name', ({ form, cron }) => {
    const state = { ...base(), ...form };
    expect(cronFromForm(state)).toBe(cron);
    expect(isValidCron(cron)).toBe(true);
    const back = formFromCron(cron);
    expect({ ...state, ...back }).toEqual(state);
  });

  it('runs a daily schedule without a time at midnight', () => {
    expect(cronFromForm(base())).toBe('0 0 0 * * *');
  });

  it('leaves the hours and minutes empty when the several-times setting cannot be read', () => {
    const form = { ...base(), dailyFrequency: 'multiple' as const, multipleRun: { repeatEntity: 'hours' as const, repeatDuration: '2', runStartTime: '08:00' } };
    expect(cronFromForm(form)).toBe('0   * * *');
  });

  it('refuses malformed expressions', () => {
    expect(isValidCron('0 30 9 ? * WED')).toBe(true);
    expect(isValidCron('0 30 9 ? *')).toBe(false);
    expect(isValidCron('0 30 9; ? * WED')).toBe(false);
  });
});

describe('form defaults and the start times', () => {
  it('starts with run now, daily, every 15 minutes, Monday, the start day and no end', () => {
    const form = defaultScheduleForm(NOW);
    expect(form).toMatchObject({
      schedulingOption: 'run-now',
      startTime: '08:15',
      repeatFrequency: 'daily',
      dailyFrequency: 'once',
      multipleRun: { repeatEntity: 'minutes', repeatDuration: '15' },
      weekday: 'MON',
      dayOfMonth: 10,
      repeatIndefinitely: true,
    });
  });

  it.each([
    [new Date(2026, 5, 10, 23, 44), '23:45'],
    [new Date(2026, 5, 10, 23, 45), undefined],
    [new Date(2026, 5, 10, 23, 50), undefined],
    [new Date(2026, 5, 10, 0, 0), '00:15'],
  ])('at %s the first free start time today is %s', (now, expected) => {
    const today = new Date(now);
    today.setHours(0, 0, 0, 0);
    expect(firstFreeStartTime(today, now)).toBe(expected);
  });

  it('offers every time of a later day', () => {
    expect(firstFreeStartTime(new Date(2026, 5, 11), NOW)).toBe('00:00');
  });

  it('resets the duration when the unit changes', () => {
    expect(withRepeatEntity({ repeatEntity: 'minutes', repeatDuration: '30' }, 'hours').repeatDuration).toBe('1');
    expect(withRepeatEntity({ repeatEntity: 'hours', repeatDuration: '5' }, 'minutes').repeatDuration).toBe('15');
  });
});

describe('request times', () => {
  it('sends the end of the end date, so its last day still runs', () => {
    const form = { ...base(), startTime: '09:00', repeatIndefinitely: false, endDate: new Date(2026, 5, 20) };
    const times = scheduleTimes(form);
    expect(times.runFrom).toBe(new Date(2026, 5, 10, 9, 0, 0, 0).toISOString());
    expect(times.runUntil).toBe(new Date(2026, 5, 20, 23, 59, 59, 999).toISOString());
    expect(times.cronExpression).toBe('0 0 0 * * *');
  });

  it('sends neither cron nor end for a one-shot schedule', () => {
    const form = { ...base(), schedulingOption: 'schedule-once' as const, startTime: '10:30', repeatIndefinitely: false, endDate: new Date(2026, 5, 20) };
    expect(scheduleTimes(form)).toEqual({ runFrom: new Date(2026, 5, 10, 10, 30).toISOString() });
  });

  it('sends no end while repeating indefinitely', () => {
    expect(scheduleTimes({ ...base(), endDate: new Date(2026, 5, 20) })).not.toHaveProperty('runUntil');
  });

  it('reads a stored schedule back into the form', () => {
    const runFrom = new Date(2026, 6, 30, 9, 30).toISOString();
    const runUntil = new Date(2026, 7, 5, 23, 59, 59, 999).toISOString();
    const form = formFromSchedule({ runFrom, runUntil, cronExpression: '0 30 9 ? * WED' }, defaultScheduleForm(NOW));
    expect(form).toMatchObject({
      schedulingOption: 'schedule-repeat',
      startTime: '09:30',
      dayOfMonth: 30,
      repeatFrequency: 'weekly',
      weekday: 'WED',
      dailyRunTime: '09:30',
      repeatIndefinitely: false,
    });
    expect(form.endDate).toEqual(new Date(2026, 7, 5));
    expect(scheduleTimes(form)).toEqual({ runFrom, runUntil, cronExpression: '0 30 9 ? * WED' });
    expect(formFromSchedule({ runFrom }, defaultScheduleForm(NOW)).schedulingOption).toBe('schedule-once');
  });
});

describe('submit checks', () => {
  it('refuses a schedule for today at 23:50: no start time is left', () => {
    const late = new Date(2026, 5, 10, 23, 50);
    const form = { ...defaultScheduleForm(late), schedulingOption: 'schedule-once' as const };
    expect(validateScheduleForm(form)).toEqual({ startTime: 'Start run time is required' });
  });

  it('flags a missing end, a missing from/to and custom without days', () => {
    const form: ScheduleFormState = {
      ...base(),
      repeatFrequency: 'custom',
      dailyFrequency: 'multiple',
      multipleRun: { repeatEntity: 'hours', repeatDuration: '1', runEndTime: '10:00' },
      repeatIndefinitely: false,
    };
    expect(validateScheduleForm(form)).toEqual({
      endDate: 'Run until is required',
      runStartTime: true,
      customDays: 'Select at least one day of the week to schedule the task',
    });
  });

  it('accepts a complete weekly schedule', () => {
    expect(validateScheduleForm({ ...base(), repeatFrequency: 'weekly', dailyRunTime: '09:30' })).toEqual({});
  });
});
