import { describe, expect, it, vi } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { LocalPodContext, useLocalPod, type LocalPodContextValue } from '../../../pods/LocalPodProvider';
import { TaskRunContext, useTaskRun, type TaskRunContextValue } from '../../../tasks/taskRunContext';
import { TestProviders } from '../../../testing/render';
import type { RunItem } from '../runs';
import { DatasetStep, type DatasetStepProps } from './DatasetStep';
import type { CardDataset } from './datasetChoice';

const scans: CardDataset = { id: '1', name: 'scans', podOwner: 'ada', podIdentifier: 'ada/scans', isOnline: true };

function Providers({ connecting, podEvent, children }: { connecting?: LocalPodContextValue['connectingDataset']; podEvent?: TaskRunContextValue['latestPodEvent']; children: React.ReactNode }) {
  const pod = { ...useLocalPod(), connectingDataset: connecting, datasetStatus: () => 'online' as const };
  const run = { ...useTaskRun(), latestPodEvent: podEvent };
  return (
    <LocalPodContext.Provider value={pod}>
      <TaskRunContext.Provider value={run}>{children}</TaskRunContext.Provider>
    </LocalPodContext.Provider>
  );
}

function show(props: Partial<DatasetStepProps>, context: { connecting?: LocalPodContextValue['connectingDataset']; podEvent?: TaskRunContextValue['latestPodEvent'] } = {}) {
  const onLinkDataset = vi.fn();
  const item: RunItem = { kind: 'draft' };
  render(
    <TestProviders>
      <Providers {...context}>
        <DatasetStep
          projectId="p1"
          item={item}
          archived={false}
          linked={[]}
          linkedLoading={false}
          shown={[]}
          selection={[]}
          onSelectionChange={vi.fn()}
          multipleAllowed={false}
          requiresEhr={false}
          runPodsLoading={false}
          onUnlink={vi.fn()}
          onLinkDataset={onLinkDataset}
          {...props}
        />
      </Providers>
    </TestProviders>,
  );
  return { onLinkDataset };
}

describe("the draft's link box", () => {
  it('without linked datasets and no connection: the large "Link a dataset" button opens the dialog', async () => {
    const { onLinkDataset } = show({});
    await userEvent.click(screen.getByRole('button', { name: 'Link a dataset' }));
    expect(onLinkDataset).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('link-dataset-box')).toBeNull();
  });

  it('another project’s connection leaves the large button', () => {
    show({}, { connecting: { name: 'Fresh', linkDatasetToProjectId: 'other' } });
    expect(screen.getByRole('button', { name: 'Link a dataset' })).toBeTruthy();
  });

  it.each([
    ['before any event', undefined, 'Initialising', '0'],
    ['with the latest event', { message: 'Reading files', progress: 40 }, 'Reading files', '40'],
  ])('a connection for this project shows its row in the box: %s', (_case, podEvent, label, value) => {
    show({ linked: [scans], selection: ['ada/scans'] }, { connecting: { name: 'Fresh', linkDatasetToProjectId: 'p1' }, podEvent: podEvent as never });
    const box = screen.getByTestId('link-dataset-box');
    const row = within(box).getByTestId('connecting-dataset-row');
    expect((within(row).getByRole('radio', { name: 'Fresh' }) as HTMLInputElement).disabled).toBe(true);
    expect(row.textContent).toContain(label);
    expect(within(row).getByRole('progressbar').getAttribute('aria-valuenow')).toBe(value);
    expect(within(box).getByRole('button', { name: 'Link dataset' })).toBeTruthy();
    expect(within(box).getAllByTestId('run-dataset-card')).toHaveLength(1);
  });

  it('on an archived project the choice and the link buttons are disabled', () => {
    show({ linked: [scans], selection: ['ada/scans'], archived: true });
    expect((screen.getByRole('radio') as HTMLInputElement).disabled).toBe(true);
    expect((within(screen.getByTestId('link-dataset-box')).getByRole('button', { name: 'Link dataset' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
