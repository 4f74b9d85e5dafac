import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { TestProviders } from '../testing/render';
import { ScheduleSummaryCard, type SummarySchedule } from './ScheduleSummaryCard';

const NOW = new Date(2026, 5, 10, 12, 0);
const pods = [{ podIdentifier: 'ada/scans' }];

const show = (schedule: SummarySchedule, missingLocally = false) =>
  render(
    <TestProviders>
      <ScheduleSummaryCard schedule={schedule} missingLocally={missingLocally} onEdit={() => undefined} now={NOW} />
    </TestProviders>,
  );

describe('the schedule summary card', () => {
  it('an unlinked dataset outranks a schedule missing here', () => {
    show({ cronExpression: '0 30 9 ? * WED', runFrom: new Date(2026, 5, 3, 9, 30).toISOString(), targetPods: [] }, true);
    expect(screen.getByTestId('missing-dataset-alert')).toBeTruthy();
    expect(screen.queryByTestId('missing-schedule-alert')).toBeNull();
  });

  it('a schedule the scheduler lacks says so', () => {
    show({ cronExpression: '0 30 9 ? * WED', runFrom: new Date(2026, 5, 3, 9, 30).toISOString(), targetPods: pods }, true);
    expect(screen.getByTestId('missing-schedule-alert').textContent).toContain('There is an issue starting this schedule. Please try restarting the desktop app.');
    expect(screen.getByTestId('cron-description').textContent).toBe('Scheduled to run at 09:30 every Wednesday from 3 Jun at 09:30');
  });

  it('a one-shot schedule in the past is outdated', () => {
    show({ runFrom: new Date(2026, 5, 1, 8, 0).toISOString(), targetPods: pods });
    expect(screen.getByText('Outdated')).toBeTruthy();
    expect(screen.getByTestId('cron-description').textContent).toBe('Scheduled to run on 1 Jun at 08:00');
  });

  it('an expression outside the form shows the error in place of the description', () => {
    show({ cronExpression: '30 9 * * WED', runFrom: new Date(2026, 5, 3).toISOString(), targetPods: pods });
    expect(screen.getByTestId('cron-description').textContent).toBe('cronExpression has an invalid format');
  });
});
