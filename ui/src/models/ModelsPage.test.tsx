import { afterEach, describe, expect, it } from 'vitest';
import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

describe('/models', () => {
  it('pages nine models by 8, searches from the first page, and shows a chip even for 0 requests', async () => {
    app = await renderApp({ path: '/models', entries: signedInEntries() });
    const queries: string[] = [];
    app.platform.answer = (request) => {
      const url = new URL(request.url);
      if (url.pathname === '/api/models/requests') return { status: 200, body: JSON.stringify({ modelRequests: { 'model-0': 2, 'model-1': 0 } }) };
      if (url.pathname !== '/api/models') return undefined;
      queries.push(url.search);
      const offset = Number(url.searchParams.get('offset'));
      const results = Array.from({ length: Math.max(0, Math.min(8, 9 - offset)) }, (_, i) => ({ modelName: `model-${offset + i}`, modelDescription: 'd', modelVersion: 2 }));
      return { status: 200, body: JSON.stringify({ results, total: 9 }) };
    };
    await screen.findByText('9 models');
    expect(queries[0]).toBe('?offset=0&limit=8&modellerName=ada');
    expect(screen.getByTestId('model-0-pending-requests-chip').textContent).toBe('2');
    expect(screen.getByTestId('model-1-pending-requests-chip').textContent).toBe('0');
    expect(screen.queryByTestId('model-2-pending-requests-chip')).toBeNull();
    expect(screen.getByRole('link', { name: /model-0/ }).getAttribute('href')).toBe('/models/model-details?modelOwner=ada&modelName=model-0&modelVersion=2');

    await userEvent.click(screen.getByRole('button', { name: 'Go to page 2' }));
    await waitFor(() => expect(queries.at(-1)).toBe('?offset=8&limit=8&modellerName=ada'));
    await userEvent.type(screen.getByRole('searchbox', { name: 'Search models' }), 'ret');
    await waitFor(() => expect(queries.at(-1)).toBe('?offset=0&limit=8&search=ret&modellerName=ada'));
  });

  it('without models offers to create one; a failed request-count read only leaves the chips out', async () => {
    app = await renderApp({ path: '/models', entries: signedInEntries() });
    app.platform.answer = (request) => {
      const url = new URL(request.url);
      if (url.pathname === '/api/models/requests') return { status: 500, body: '{}' };
      if (url.pathname === '/api/models') return { status: 200, body: JSON.stringify({ results: [], total: 0 }) };
      return undefined;
    };
    await screen.findByText('Add a model to use in a task');
    expect(screen.getByText('No models')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Learn more about models' }).getAttribute('href')).toBe('https://docs.test/models');
  });
});
