import { describe, expect, it, vi } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { TestProviders } from '../../testing/render';
import { CancelControl, RunHeader, type RunHeaderProps } from './RunHeader';

const base: RunHeaderProps = {
  loading: false,
  item: { kind: 'draft' },
  name: 'My run',
  missingLocally: false,
  outdated: false,
  onViewSchedule: () => undefined,
  runNow: true,
  runDisabled: false,
  scheduleDisabled: false,
  starting: false,
  onRun: () => undefined,
  onSchedule: () => undefined,
  cancel: null,
  scheduleEdited: false,
  submittingSchedule: false,
  onUpdateSchedule: () => undefined,
  onDeleteSchedule: async () => undefined,
  onRename: () => undefined,
};

const show = (props: Partial<RunHeaderProps>) =>
  render(
    <TestProviders>
      <RunHeader {...base} {...props} />
    </TestProviders>,
  );

describe('the run header', () => {
  it.each([
    ['a schedule missing here, outdated', { item: { kind: 'schedule' as const, schedule: { id: 's', runFrom: '2020-01-01T00:00:00Z' } }, missingLocally: true, outdated: true }, ['Issue detected', 'Outdated']],
    ['a scheduled run', { item: { kind: 'run' as const, run: { id: 'r', status: 'Partially Complete' } }, status: 'Partially Complete', scheduleId: 's-1' }, ['Success', 'Scheduled run']],
    ['the run here', { item: { kind: 'inProgress' as const } }, ['In progress']],
  ])('%s shows its chips', (_name, props, chips) => {
    show(props);
    for (const chip of chips) expect(within(screen.getByTestId('run-chips')).getByText(chip)).toBeTruthy();
  });

  it('the draft schedules instead of running when a schedule option is chosen, disabled with the first reason', () => {
    show({ runNow: false, scheduleDisabled: true, scheduleDisabledReason: 'Please link a dataset to schedule this task' });
    expect((screen.getByRole('button', { name: 'Schedule task' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Run task' })).toBeNull();
  });

  it('renaming refuses a blank name, keeps at most 80 characters and saves the typed one', async () => {
    const onRename = vi.fn();
    show({ onRename });
    await userEvent.click(screen.getByRole('button', { name: 'Task run actions' }));
    await userEvent.click(screen.getByRole('menuitem', { name: 'Rename task run' }));
    const field = screen.getByLabelText('Task run name');
    expect((field as HTMLInputElement).value).toBe('My run');
    await userEvent.clear(field);
    expect(screen.getByText('Please enter a name for the task run')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.type(field, 'x'.repeat(90));
    expect((field as HTMLInputElement).value).toHaveLength(80);
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(onRename).toHaveBeenCalledWith('x'.repeat(80));
  });
});

describe('the cancel control', () => {
  const control = (props: Partial<Parameters<typeof CancelControl>[0]>) => (
    <TestProviders>
      <CancelControl enabled red={false} taskIdKnown localStatus="running" onConfirm={async () => undefined} {...props} />
    </TestProviders>
  );

  it('without the flag is a disabled "Running task"', () => {
    render(control({ enabled: false }));
    expect((screen.getByRole('button', { name: 'Running task' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('waits for the task id, confirms in its dialog, and the dialog closes once the run has ended', async () => {
    const onConfirm = vi.fn(async () => undefined);
    const { rerender } = render(control({ taskIdKnown: false, onConfirm }));
    expect((screen.getByRole('button', { name: 'Cancel task' }) as HTMLButtonElement).disabled).toBe(true);
    rerender(control({ onConfirm }));
    await userEvent.click(screen.getByRole('button', { name: 'Cancel task' }));
    const dialog = screen.getByRole('dialog');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Cancel task' }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    rerender(control({ onConfirm, localStatus: 'cancelling' }));
    expect(screen.getByRole('dialog')).toBeTruthy();
    rerender(control({ onConfirm, localStatus: 'cancelled' }));
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});
