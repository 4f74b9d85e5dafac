import { describe, expect, it } from 'vitest';
import { useEffect } from 'react';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ScheduleForm, useScheduleForm } from './ScheduleForm';
import { cronFromForm } from './cron';

let latest: ReturnType<typeof useScheduleForm> | undefined;
function Harness({ editable = true }: { editable?: boolean }) {
  const control = useScheduleForm('draft', undefined, () => new Date(2026, 5, 1, 8, 0));
  useEffect(() => {
    latest = control;
  });
  return <ScheduleForm control={control} editable={editable} now={() => new Date(2026, 5, 1, 8, 0)} />;
}

describe('the schedule form', () => {
  it('a weekly Wednesday 09:30 schedule chosen by the user writes its cron and counts as a change', async () => {
    render(<Harness />);
    expect(latest!.isEditingSchedule).toBe(false);
    await userEvent.click(screen.getByRole('button', { name: 'Schedule repeat' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Weekly' }));
    await userEvent.selectOptions(screen.getByLabelText('Every'), 'WED');
    await userEvent.selectOptions(screen.getByLabelText('Time'), '09:30');
    expect(cronFromForm(latest!.form)).toBe('0 30 9 ? * WED');
    expect(latest!.isEditingSchedule).toBe(true);
    expect(screen.getByText(/Scheduled tasks will attempt to run at the designated time/)).toBeTruthy();
  });

  it('is read-only unless editable', () => {
    render(<Harness editable={false} />);
    expect((screen.getByRole('button', { name: 'Schedule repeat' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
