import { expect, it } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import { withPluginDoubles } from './testdata/pluginDoubles';
import { TestProviders } from '../testing/render';
import { DatasetsList } from './DatasetsList';

const doubles = withPluginDoubles();

it('a long list is laid out whole but renders only the cards in view', async () => {
  const pods = Array.from({ length: 300 }, (_, i) => ({ name: `set-${i}`, podOwner: 'ada', isOnline: true }));
  doubles().http.answer(() => ({ status: 200, body: JSON.stringify({ pods, podsCount: 300 }) }));
  render(
    <TestProviders>
      <DatasetsList username="ada" status="active" limit={300} />
    </TestProviders>,
  );
  await waitFor(() => expect(screen.getByTestId('datasets-count').textContent).toBe('300 datasets'));
  expect(new URL(doubles().http.requests[0]!.url).search).toBe('?offset=0&limit=300&state=active');
  // 150 rows of two, each estimated 112 pixels high; the page lays nothing out here, so none is in view.
  const list = screen.getByRole('list', { name: 'Datasets' });
  expect(getComputedStyle(list.firstElementChild!).height).toBe(`${150 * 112}px`);
  expect(screen.queryAllByTestId('dataset-card').length).toBeLessThan(300);
});
