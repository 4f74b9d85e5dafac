import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../testing/app';
import type { FakeHttpAnswer, FakeHttpRequest } from '../plugins/testing/plugin-doubles';
import { NAVIGATION_DELAY_MS } from './ConnectedDatasetPage';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
  vi.useRealTimers();
});

function serve(puts: { path: string; body: unknown }[], putStatus = 200) {
  app!.platform.answer = (request: FakeHttpRequest): FakeHttpAnswer | undefined => {
    const url = new URL(request.url);
    if (url.pathname === '/api/pods/ada/scans') return { status: 200, body: JSON.stringify({ name: 'scans', podOwner: 'ada', podDisplayName: 'Eye scans' }) };
    if (url.pathname === '/api/projects' && url.searchParams.get('projectStatus') === 'PUBLISHED') {
      return { status: 200, body: JSON.stringify({ projects: [{ id: 'p1', name: 'Glaucoma study', metadata: { description: 'OCT' } }] }) };
    }
    if (url.pathname === '/api/projects/p1/task-definitions') return { status: 200, body: JSON.stringify({ results: [{ definition: { task: { data_structure: {} } } }] }) };
    if (url.pathname === '/api/projects/p1/pod' && request.method === 'PUT') {
      puts.push({ path: url.pathname, body: JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) });
      return putStatus === 200 ? { status: 200, body: '{}' } : { status: putStatus, body: JSON.stringify({ errorMessage: 'not allowed' }) };
    }
    return undefined;
  };
}

async function openAndChoose(puts: { path: string; body: unknown }[], putStatus?: number) {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  app = await renderApp({ path: '/ada/datasets/scans/connected-dataset', entries: signedInEntries() });
  serve(puts, putStatus);
  await screen.findByText('Eye scans');
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  await user.click(screen.getByRole('button', { name: 'Link dataset to project' }));
  const dialog = await screen.findByRole('dialog');
  expect((within(dialog).getByRole('button', { name: 'Link dataset' }) as HTMLButtonElement).disabled).toBe(true);
  await user.click(within(dialog).getByRole('combobox'));
  await user.click(await screen.findByRole('option', { name: /Glaucoma study/ }));
  return { dialog, user };
}

describe('connected dataset page', () => {
  it('checks compatibility on choice, links, and opens the project 500 ms later', async () => {
    const puts: { path: string; body: unknown }[] = [];
    const { dialog, user } = await openAndChoose(puts);
    // The pod is not ready here: the check answers the offline warning, and linking stays possible.
    await within(dialog).findByText('Cannot check for compatibility when datasets are not online.');
    await user.click(within(dialog).getByRole('button', { name: 'Link dataset' }));
    await screen.findByText('Your dataset has been linked to the project successfully.');
    expect(puts).toEqual([{ path: '/api/projects/p1/pod', body: { podOwnerId: 'auth0|user-1', podName: 'scans' } }]);
    await act(async () => vi.advanceTimersByTime(NAVIGATION_DELAY_MS - 50));
    expect(screen.queryByTestId('connected-dataset-page')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(100));
    await waitFor(() => expect(screen.queryByTestId('connected-dataset-page')).toBeNull());
  });

  it('a refused link shows the link error and stays', async () => {
    const puts: { path: string; body: unknown }[] = [];
    const { dialog, user } = await openAndChoose(puts, 403);
    await user.click(within(dialog).getByRole('button', { name: 'Link dataset' }));
    await screen.findByText('There was an error while linking this dataset: not allowed');
    expect(screen.getByText('Dataset link error')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2 * NAVIGATION_DELAY_MS));
    expect(screen.queryByTestId('connected-dataset-page')).toBeTruthy();
  });
});
