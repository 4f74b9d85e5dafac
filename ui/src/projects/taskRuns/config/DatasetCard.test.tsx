import { describe, expect, it, vi } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useLocation } from 'react-router';
import { TestProviders } from '../../../testing/render';
import type { LocalPodData } from '../../../pods/types';
import type { LocalDatasetsView } from '../../../datasets/listItems';
import { DatasetCard } from './DatasetCard';
import { asShown, cardFacts, EHR_CONNECTED, EHR_PROBLEM, UNLINK_ONLY_OWNER, type CardDataset } from './datasetChoice';

const podData = {
  podName: 'pod',
  podConfig: { username: 'ada', datasources: [{ name: 'scans', datasource: 'ImageSource' }] },
  podUserInputs: { scans: { selectedDataset: { id: 'images' }, selectedProperties: { 'min-file-size': { value: '10' }, 'max-file-size': { value: '20' } } } },
} as unknown as LocalPodData;

const view: LocalDatasetsView = { username: 'ada', podData, podStateKnown: true, localState: () => 'online' };
const scans: CardDataset = { id: '1', name: 'scans', podOwner: 'ada', podIdentifier: 'ada/scans', podDisplayName: 'Eye scans', description: 'Scans of the clinic', isOnline: true, isEhrConfigured: true };

function Path() {
  return <span data-testid="path">{useLocation().pathname}</span>;
}

function show(dataset: CardDataset, { requiresEhr = false, onUnlink }: { requiresEhr?: boolean; onUnlink?: () => void } = {}) {
  render(
    <TestProviders path="/projects/p">
      <DatasetCard facts={cardFacts(asShown(dataset), view, requiresEhr)} onUnlink={onUnlink} />
      <Path />
    </TestProviders>,
  );
  return screen.getByTestId('run-dataset-card');
}

describe('the dataset card', () => {
  it('shows the state, name, description, owner, data source and place of a dataset of this computer', () => {
    const card = show(scans);
    expect(within(card).getByTestId('dataset-state').getAttribute('data-state')).toBe('online');
    expect(card.textContent).toContain('Eye scans');
    expect(card.textContent).toContain('Scans of the clinic');
    expect(within(card).getByTestId('dataset-datasource').textContent).toBe('Image (Common formats)');
    expect(card.textContent).toContain('ada');
    expect(card.textContent).toContain('Local');
  });

  it('another computer’s dataset is remote and has no preset options shown, even under a name this computer uses', () => {
    const card = show({ ...scans, podOwner: 'bob', podIdentifier: 'bob/scans', datasource: 'CSVSource' });
    expect(card.textContent).toContain('Remote');
    expect(within(card).getByTestId('dataset-datasource').textContent).toBe('CSV');
    expect(within(card).queryByText('Pre-filtered')).toBeNull();
  });

  it('"Pre-filtered" lists the preset options when hovered', async () => {
    const card = show(scans);
    await userEvent.hover(within(card).getByText('Pre-filtered'));
    const panel = await screen.findByTestId('preset-filters');
    expect(panel.textContent).toMatch(/^File size: 10.*20/);
  });

  it.each([
    ['connected', { isEhrConnected: true }, EHR_CONNECTED],
    ['not connected', { isEhrConnected: false }, EHR_PROBLEM],
  ])('"EHR" when the task needs it: %s', async (_case, ehr, tooltip) => {
    const card = show({ ...scans, ...ehr }, { requiresEhr: true });
    await userEvent.hover(within(card).getByText('EHR'));
    expect((await screen.findByRole('tooltip')).textContent).toBe(tooltip);
  });

  it('no "EHR" chip when the task does not need one, or the dataset has none set up', () => {
    expect(within(show({ ...scans, isEhrConnected: true })).queryByText('EHR')).toBeNull();
  });

  it('the menu opens the dataset page and unlinks the user’s own dataset', async () => {
    const onUnlink = vi.fn();
    const card = show(scans, { onUnlink });
    await userEvent.click(within(card).getByRole('button', { name: 'Actions for Eye scans' }));
    await userEvent.click(screen.getByRole('menuitem', { name: 'Unlink dataset' }));
    expect(onUnlink).toHaveBeenCalledTimes(1);
    await userEvent.click(within(card).getByRole('button', { name: 'Actions for Eye scans' }));
    await userEvent.click(screen.getByRole('menuitem', { name: 'View dataset' }));
    expect(screen.getByTestId('path').textContent).toBe('/ada/datasets/scans');
  });

  it('without an unlink action "Unlink dataset" is disabled with its reason', async () => {
    const card = show({ ...scans, podOwner: 'bob', podIdentifier: 'bob/scans' });
    await userEvent.click(within(card).getByRole('button', { name: 'Actions for Eye scans' }));
    const item = screen.getByRole('menuitem', { name: 'Unlink dataset' });
    expect(item.getAttribute('aria-disabled')).toBe('true');
    await userEvent.hover(item.parentElement!);
    expect((await screen.findByRole('tooltip')).textContent).toBe(UNLINK_ONLY_OWNER);
  });

  it('a dataset the project no longer links is shown offline by what the run knows of it', () => {
    render(
      <TestProviders>
        <DatasetCard facts={cardFacts({ identifier: 'eve/old', name: 'old', ownerUsername: 'eve', offline: true }, view, true)} />
      </TestProviders>,
    );
    const card = screen.getByTestId('run-dataset-card');
    expect(within(card).getByTestId('dataset-state').getAttribute('data-state')).toBe('offline');
    expect(card.textContent).toContain('old');
    expect(card.textContent).toContain('Remote');
  });
});
