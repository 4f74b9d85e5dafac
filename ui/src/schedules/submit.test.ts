import { describe, expect, it, vi } from 'vitest';
import { defaultScheduleForm, type ScheduleFormState } from './cron';
import { handleSubmitSchedule, type SubmitDeps, type SubmitInput } from './submit';

const NOW = new Date(2026, 5, 1, 8, 0);

function deps(answer: { ok: boolean; data?: { id?: string }; error?: string } = { ok: true, data: { id: 'sch-9' } }) {
  const order: string[] = [];
  const d: SubmitDeps & { order: string[] } = {
    order,
    getInstallationUuid: vi.fn(async () => 'inst-1'),
    send: vi.fn(async (method: string) => {
      order.push(method);
      return answer;
    }),
    removeScheduledJob: vi.fn(async () => {
      order.push('remove');
      return true;
    }),
    reconcile: vi.fn(async () => void order.push('reconcile')),
    showSuccess: vi.fn(),
    showError: vi.fn(),
    logError: vi.fn(),
  };
  return d;
}

const weekly = (): ScheduleFormState => ({
  ...defaultScheduleForm(NOW),
  schedulingOption: 'schedule-repeat',
  repeatFrequency: 'weekly',
  weekday: 'WED',
  dailyRunTime: '09:30',
});

const input = (form: ScheduleFormState, extra: Partial<SubmitInput> = {}): SubmitInput => ({
  projectId: 'p 1',
  form,
  selectedIdentifiers: ['ada/scans'],
  templateVariables: { epochs: 3 },
  datasetFilters: [{ filter_type: 'age', value: 40 }],
  ...extra,
});

describe('handleSubmitSchedule', () => {
  it('creates a weekly schedule with the installation id and reconciles', async () => {
    const d = deps();
    const outcome = await handleSubmitSchedule(input(weekly(), { draftName: '' }), d);
    expect(outcome).toEqual({ id: 'sch-9' });
    expect(d.send).toHaveBeenCalledWith('POST', '/api/projects/p%201/schedules', {
      name: 'Scheduled task',
      targetPods: ['ada/scans'],
      runFrom: expect.any(String),
      cronExpression: '0 30 9 ? * WED',
      taskVariables: { epochs: 3 },
      datasetFilters: { age: 40 },
      installationUuid: 'inst-1',
    });
    expect(d.removeScheduledJob).not.toHaveBeenCalled();
    expect(d.order).toEqual(['POST', 'reconcile']);
    expect(d.showSuccess).toHaveBeenCalledWith('Scheduled task created successfully');
  });

  it('a one-shot schedule sends neither a cron expression nor an end', async () => {
    const d = deps();
    const form = { ...defaultScheduleForm(NOW), schedulingOption: 'schedule-once' as const, repeatIndefinitely: false, endDate: new Date(2026, 6, 1) };
    await handleSubmitSchedule(input(form, { draftName: 'Typed' }), d);
    const body = vi.mocked(d.send).mock.calls[0]![2];
    expect(body.name).toBe('Typed');
    expect(body).not.toHaveProperty('cronExpression');
    expect(body).not.toHaveProperty('runUntil');
    expect(new Date(body.runFrom!).getHours()).toBe(8);
  });

  it('changing a schedule keeps its name and datasets, withdraws the old job, then reconciles', async () => {
    const d = deps({ ok: true, data: {} });
    const existing = { id: 's-1', name: 'Weekly scan', targetPods: [{ podOwner: 'bob', name: 'notes' }] };
    const outcome = await handleSubmitSchedule(input(weekly(), { existing, draftName: 'ignored' }), d);
    expect(d.send).toHaveBeenCalledWith('PATCH', '/api/projects/p%201/schedules/s-1', expect.objectContaining({ name: 'Weekly scan', targetPods: ['bob/notes'] }));
    expect(d.removeScheduledJob).toHaveBeenCalledWith({ scheduleId: 's-1', reason: 'User removed schedule.' });
    expect(d.order).toEqual(['PATCH', 'remove', 'reconcile']);
    expect(outcome).toEqual({ id: 's-1' });
    expect(d.showSuccess).toHaveBeenCalledWith('Schedule has been updated successfully');
  });

  it('a failed withdrawal is logged and the reconciliation still runs', async () => {
    const d = deps();
    d.removeScheduledJob = vi.fn(async () => {
      throw new Error('scheduler gone');
    });
    await handleSubmitSchedule(input(weekly(), { existing: { id: 's-1', name: 'n' } }), d);
    expect(d.logError).toHaveBeenCalledWith('Error removing scheduled task: scheduler gone');
    expect(d.reconcile).toHaveBeenCalled();
  });

  it.each([
    [undefined, 'There was an unexpected error while saving this schedule: HTTP 500'],
    [{ id: 's-1', name: 'n' }, 'There was an unexpected error while updating this schedule: HTTP 500'],
  ])('a refused request shows its error and changes nothing locally (existing %o)', async (existing, text) => {
    const d = deps({ ok: false, error: 'HTTP 500' });
    expect(await handleSubmitSchedule(input(weekly(), { existing }), d)).toEqual({ failed: true });
    expect(d.showError).toHaveBeenCalledWith(text);
    expect(d.removeScheduledJob).not.toHaveBeenCalled();
    expect(d.reconcile).not.toHaveBeenCalled();
  });

  it('at 23:50 no start time is left for today: the form answers its error and nothing is sent', async () => {
    const d = deps();
    const late = { ...defaultScheduleForm(new Date(2026, 5, 1, 23, 50)), schedulingOption: 'schedule-once' as const };
    expect(await handleSubmitSchedule(input(late), d)).toEqual({ errors: { startTime: 'Start run time is required' } });
    expect(d.getInstallationUuid).not.toHaveBeenCalled();
    expect(d.send).not.toHaveBeenCalled();
  });
});
