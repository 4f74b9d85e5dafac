import { describe, expect, it } from 'vitest';
import { render, screen, within } from '@testing-library/react';
import { TestProviders } from '../../testing/render';
import { CreditsChip } from './CreditsChip';
import { UsageBar } from './UsageBar';

describe('UsageBar', () => {
  it('shows a reached limit as a full pink ring and asks to contact the owner', () => {
    render(
      <TestProviders>
        <UsageBar usage={7} limit={7} showTitle showTooltip showPercentage showUsedText projectOwner="olga" />
      </TestProviders>,
    );
    const ring = screen.getByTestId('usage-ring');
    expect(ring.dataset.percentage).toBe('100');
    expect(ring.dataset.colour).toBe('#d3386d');
    expect(screen.getByText('Model inference credits')).toBeTruthy();
    expect(screen.getByTestId('credits-info').getAttribute('aria-label')).toBe('Contact the project owner olga to request additional inference credits');
    expect(screen.getByTestId('usage-figures').textContent).toBe('7 / 7 100% used');
  });

  it('shows usage below the limit in purple with one decimal, and no limit as Unlimited with an infinity sign', () => {
    const { unmount } = render(
      <TestProviders>
        <UsageBar usage={1} limit={3} showPercentage />
      </TestProviders>,
    );
    expect(screen.getByTestId('usage-ring').dataset.colour).toBe('#6b3fd4');
    expect(screen.getByTestId('usage-figures').textContent).toBe('1 / 3 33.3%');
    expect(screen.queryByText('Model inference credits')).toBeNull();
    unmount();
    render(
      <TestProviders>
        <UsageBar usage={12345} limit={null} showTitle showTooltip showPercentage />
      </TestProviders>,
    );
    expect(screen.queryByTestId('usage-ring')).toBeNull();
    expect(screen.getByTestId('usage-unlimited')).toBeTruthy();
    expect(screen.getByTestId('usage-figures').textContent).toBe(`${(12345).toLocaleString()} / Unlimited`);
    expect(screen.getByTestId('credits-info').getAttribute('aria-label')).toBe('Total number of model inferences used in this project');
  });
});

describe('CreditsChip', () => {
  it.each([
    [10, 100, 'purple'],
    [75, 100, 'yellow'],
    [100, 100, 'pink'],
  ])('%d of %d is %s', (usage, limit, colour) => {
    render(
      <TestProviders>
        <CreditsChip usage={usage} limit={limit} />
      </TestProviders>,
    );
    const chip = screen.getByTestId('credits-chip');
    expect(chip.dataset.colour).toBe(colour);
    expect(chip.textContent).toBe(`${usage}/${limit} inference credits used`);
    expect(within(chip).getByTestId('usage-ring')).toBeTruthy();
  });
});
