import { describe, expect, it } from 'vitest';
import { describeCron, INVALID_CRON, scheduleSummary } from './summary';

describe('cron descriptions', () => {
  it.each([
    ['0 30 9 ? * WED', 'at 09:30 every Wednesday'],
    // The day list is sorted Monday first before it is described.
    ['0 0 7 ? * FRI,MON', 'at 07:00 every Monday and Friday'],
    ['0 0 9 15 * ?', 'at 09:00, on day 15 of every month'],
    ['0 0 9 * * *', 'at 09:00, every day'],
    ['0 */15 8-9 * * *', 'every 15 minutes, between 08:00 and 09:59, every day'],
    ['0 0 8-18/2 * * *', 'on the hour, every 2 hours, between 08:00 and 18:00, every day'],
  ])('%s → %s', (cron, text) => {
    expect(describeCron(cron)).toBe(text);
  });

  it('refuses an expression outside the six-field form', () => {
    expect(() => describeCron('30 9 * * WED')).toThrow(INVALID_CRON);
    expect(() => describeCron('0 30 9 ? * WED; rm')).toThrow(INVALID_CRON);
  });
});

describe('the summary sentence', () => {
  const now = new Date(2026, 5, 1, 12, 0);
  it.each([
    [{ runFrom: new Date(2026, 5, 3, 9, 30).toISOString() }, 'Scheduled to run on 3 Jun at 09:30'],
    [{ runFrom: new Date(2027, 0, 4, 8, 0).toISOString() }, 'Scheduled to run on 4 Jan 2027 at 08:00'],
    [{ runFrom: new Date(2026, 5, 3, 9, 30).toISOString(), cronExpression: '0 30 9 ? * WED' }, 'Scheduled to run at 09:30 every Wednesday from 3 Jun at 09:30'],
    [
      { runFrom: new Date(2026, 5, 3, 9, 30).toISOString(), cronExpression: '0 30 9 ? * WED', runUntil: new Date(2026, 6, 1, 23, 59, 59).toISOString() },
      'Scheduled to run at 09:30 every Wednesday from 3 Jun at 09:30 until 1 Jul 2026 at 23:59',
    ],
  ])('%o', (schedule, text) => {
    expect(scheduleSummary(schedule, now)).toBe(text);
  });
});
