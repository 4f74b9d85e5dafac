import { afterEach, describe, expect, it } from 'vitest';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { renderApp, signedInEntries, type AppHarness } from '../../testing/app';
import type { FakeHttpRequest } from '../../plugins/testing/plugin-doubles';
import type { ModelLimits } from '../usage/usage';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

const MODELS = [
  { modelName: 'resnet', modelVersion: 2, modelOwner: 'olga', state: 'active' },
  { modelName: 'what?#', modelVersion: 1, modelOwner: 'olga', state: 'active' },
];

const LIMITS: ModelLimits = {
  default: 100,
  usage: [
    { granteeUsername: 'ada', role: 'owner', limit: null, totalUsage: 7 },
    { granteeUsername: 'bo', role: 'joined', limit: 20, totalUsage: 12 },
    { granteeUsername: 'cy', role: null, limit: null, totalUsage: 0 },
  ],
  totalGrantees: 23,
};

interface HubOptions {
  models?: unknown[];
  limitsStatus?: number;
  historyStatus?: number;
  history?: unknown;
}

interface Sent {
  method: string;
  path: string;
  body: unknown;
}

function serveHub({ models = MODELS, limitsStatus = 200, historyStatus = 200, history = [{ totalAmount: 3 }, { totalAmount: 9 }, { totalAmount: 7 }] }: HubOptions = {}) {
  const sent: Sent[] = [];
  const limits = structuredClone(LIMITS);
  app!.platform.answer = (request: FakeHttpRequest) => {
    const url = new URL(request.url);
    const json = (body: unknown, status = 200) => ({ status, body: JSON.stringify(body) });
    const path = url.pathname;
    if (path === '/api/projects/p1') return json({ id: 'p1', name: 'Eyes', role: 'owner', status: 'PUBLISHED', metadata: { projectOwner: 'ada' } });
    if (path === '/api/projects/p1/models') return json(models);
    if (path === '/api/projects/p1/task-definitions') return json({ results: [] });
    if (path.startsWith('/api/projects/p1/limits/models/')) {
      if (request.method !== 'GET') {
        const body = request.body ? JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) : undefined;
        sent.push({ method: request.method, path, body });
        if (body?.limit === 13) return json({ success: false, errorMessage: 'Limit refused' });
        if (request.method === 'POST' && body.modellerUsername) limits.usage!.find((u) => u.granteeUsername === body.modellerUsername)!.limit = body.limit;
        else if (request.method === 'POST') limits.default = body.limit;
        else {
          limits.default = null;
          for (const row of limits.usage!) row.limit = null;
        }
        return json({});
      }
      return limitsStatus === 200 ? json(limits) : { status: limitsStatus, body: '' };
    }
    if (path.startsWith('/api/projects/p1/usage/models/')) return historyStatus === 200 ? json(history) : { status: historyStatus, body: '' };
    if (path.startsWith('/api/projects/p1/')) return json({ results: [], total: 0, users: [], totalUsers: 0 });
    return undefined;
  };
  return sent;
}

async function openUsageTab(options: HubOptions = {}) {
  app = await renderApp({ path: '/projects/p1?selectedTab=usage', entries: signedInEntries() });
  const sent = serveHub(options);
  // The tab's code loads on first show, slowly on a busy machine.
  await screen.findByTestId('tab-body-usage', undefined, { timeout: 20_000 });
  return sent;
}

const limitReads = () =>
  app!.plugins.http.requests.map((r) => new URL(r.url)).filter((u) => u.pathname.startsWith('/api/projects/p1/limits/models/'));
const lastLimitRead = () => {
  const last = limitReads().at(-1)!;
  return `${last.pathname}${last.search}`;
};

describe('usage tab', () => {
  it('shows the first model’s figures, sparkline and limits', async () => {
    await openUsageTab();
    await waitFor(() => expect(screen.getByTestId('usage-total').textContent).toBe('19'));
    expect(screen.getByTestId('usage-sparkline')).toBeTruthy();
    expect(screen.getByTestId('usage-default').textContent).toBe('100');
    expect(within(screen.getByTestId('model-select')).getByText('resnet')).toBeTruthy();
    expect(lastLimitRead()).toBe('/api/projects/p1/limits/models/olga/resnet:2?offset=0&limit=10&sortKey=limit&sortOrder=desc');
    expect(screen.getByTestId('usage-default-subtitle').textContent).toBe('Default: 100 inferences/user');
    const row = (name: string) => screen.getByTestId(`usage-row-${name}`);
    expect(row('ada').textContent).toContain('Owner');
    expect(within(row('ada')).getByTestId('usage-row-limit').textContent).toBe('100');
    expect(within(row('bo')).getByTestId('usage-row-limit').textContent).toBe('20');
    expect(row('bo').textContent).toContain('Custom limit');
    expect(within(row('bo')).getByTestId('usage-figures').textContent).toBe('12 / 20 60%');
    expect(row('cy').textContent).toContain('No longer in project');
  });

  it('sorting and paging ask the hub; another model starts on the first page with the default sort', async () => {
    await openUsageTab();
    await screen.findByTestId('usage-row-ada');
    await userEvent.click(screen.getByRole('button', { name: 'Total usage' }));
    await waitFor(() => expect(lastLimitRead()).toBe('/api/projects/p1/limits/models/olga/resnet:2?offset=0&limit=10&sortKey=usage&sortOrder=desc'));
    await userEvent.click(screen.getByRole('button', { name: 'Go to next page' }));
    await waitFor(() => expect(lastLimitRead()).toBe('/api/projects/p1/limits/models/olga/resnet:2?offset=10&limit=10&sortKey=usage&sortOrder=desc'));
    await userEvent.click(within(screen.getByTestId('model-select')).getByRole('combobox'));
    await userEvent.click(await screen.findByRole('option', { name: /what\?#/ }));
    // The model's owner, name and version stay inside the path.
    await waitFor(() => expect(lastLimitRead()).toBe('/api/projects/p1/limits/models/olga/what%3F%23:1?offset=0&limit=10&sortKey=limit&sortOrder=desc'));
    const usage = app!.plugins.http.requests.map((r) => new URL(r.url)).filter((u) => u.pathname.startsWith('/api/projects/p1/usage/models/'));
    expect(usage.at(-1)!.pathname).toBe('/api/projects/p1/usage/models/olga/what%3F%23:1');
  });

  it('a custom limit below the usage is refused in the cell; a valid one is posted and read again', async () => {
    const sent = await openUsageTab();
    await screen.findByTestId('usage-row-bo');
    await userEvent.click(screen.getByRole('button', { name: 'Edit the limit of bo' }));
    const field = screen.getByRole('textbox', { name: 'Limit of bo' });
    expect((field as HTMLInputElement).value).toBe('20');
    await userEvent.clear(field);
    await userEvent.type(field, '11');
    expect(screen.getByText('Limit is lower than usage')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Save limit' }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.type(field, '0');
    const reads = limitReads().length;
    await userEvent.click(screen.getByRole('button', { name: 'Save limit' }));
    await screen.findByText('Custom usage limit updated');
    expect(screen.queryByText('There was error while changing limit')).toBeNull();
    expect(sent).toEqual([{ method: 'POST', path: '/api/projects/p1/limits/models/olga/resnet:2', body: { limit: 110, modellerUsername: 'bo' } }]);
    await waitFor(() => expect(within(screen.getByTestId('usage-row-bo')).getByTestId('usage-row-limit').textContent).toBe('110'));
    expect(limitReads().length).toBeGreaterThan(reads);
  });

  it('a limit the hub refuses in a 2xx answer says so and keeps the cell open', async () => {
    await openUsageTab();
    await screen.findByTestId('usage-row-bo');
    await userEvent.click(screen.getByRole('button', { name: 'Edit the limit of bo' }));
    const field = screen.getByRole('textbox', { name: 'Limit of bo' });
    await userEvent.clear(field);
    await userEvent.type(field, '13{Enter}');
    await screen.findByText('There was error while changing limit');
    expect(screen.queryByText('Custom usage limit updated')).toBeNull();
    expect((screen.getByRole('textbox', { name: 'Limit of bo' }) as HTMLInputElement).value).toBe('13');
  });

  it('the default limit dialog applies a default, and removing all limits asks first', async () => {
    const sent = await openUsageTab();
    await screen.findByTestId('usage-row-bo');
    await userEvent.click(screen.getByTestId('adjust-limit-btn'));
    const modal = await screen.findByTestId('limit-modal');
    const field = within(modal).getByRole('textbox', { name: 'Default model usage limit' });
    expect((field as HTMLInputElement).value).toBe('100');
    await userEvent.clear(field);
    await userEvent.type(field, '250');
    await userEvent.click(within(modal).getByRole('button', { name: 'Apply' }));
    await screen.findByText('Default usage limit updated');
    await waitFor(() => expect(screen.getByTestId('usage-default').textContent).toBe('250'));

    await userEvent.click(screen.getByTestId('adjust-limit-btn'));
    await userEvent.click(within(await screen.findByTestId('limit-modal')).getByTestId('remove-all-limits-btn'));
    const confirm = await screen.findByTestId('confirm-remove-all-limits-modal');
    expect(within(confirm).getByText('Removing all limits will give all collaborators unlimited access to models used in the project, including those with custom limits.')).toBeTruthy();
    await userEvent.click(within(confirm).getByRole('button', { name: 'Cancel' }));
    await screen.findByTestId('limit-modal');
    await userEvent.click(within(screen.getByTestId('limit-modal')).getByTestId('remove-all-limits-btn'));
    await userEvent.click(within(await screen.findByTestId('confirm-remove-all-limits-modal')).getByTestId('confirm-remove-all-limits-btn'));
    await screen.findByText('Limits removed successfully');
    expect(sent.map((s) => [s.method, s.body])).toEqual([
      ['POST', { limit: 250 }],
      ['DELETE', { defaultLimit: true, customLimits: 'all' }],
    ]);
    await waitFor(() => expect(screen.getByTestId('usage-default').textContent).toBe('Unlimited'));
    expect(within(screen.getByTestId('usage-row-bo')).getByTestId('usage-row-limit').textContent).toBe('Unlimited');
  });

  it('a project without hosted models shows no models, dashes and the empty texts', async () => {
    await openUsageTab({ models: [] });
    await screen.findByText('No Corvanta-hosted models used');
    expect(screen.getByText('Usage data is only available for projects with tasks that use Corvanta-hosted models')).toBeTruthy();
    expect(within(screen.getByTestId('model-select')).getByText('No models available')).toBeTruthy();
    expect(screen.getByTestId('usage-total').textContent).toBe('--');
    expect(screen.getByTestId('usage-default').textContent).toBe('--');
    expect(screen.getByTestId('usage-default-subtitle').textContent).toBe('Default: --');
    expect((screen.getByTestId('adjust-limit-btn') as HTMLButtonElement).disabled).toBe(true);
    expect(limitReads()).toEqual([]);
  });

  it('failed reads show dashes with the warning and the failure texts', async () => {
    await openUsageTab({ limitsStatus: 500, historyStatus: 500 });
    await screen.findByText('Issue loading usage data');
    expect(screen.getByText('There’s a problem loading usage data. Try refreshing the page.')).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId('usage-total').textContent).toBe('--'));
    expect(screen.getByTestId('usage-default').textContent).toBe('--');
    expect(screen.getAllByTestId('usage-load-warning')).toHaveLength(2);
    expect(screen.getByTestId('usage-default-subtitle').textContent).toBe('Default: N/A');
    expect((screen.getByTestId('adjust-limit-btn') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a flat history draws no sparkline when nothing was used, and reads again when a run of this project ends', async () => {
    await openUsageTab({ history: [{ totalAmount: 0 }, { totalAmount: 0 }] });
    await waitFor(() => expect(screen.getByTestId('usage-total').textContent).toBe('0'));
    expect(screen.queryByTestId('usage-sparkline')).toBeNull();
    await waitFor(() => expect(app!.channel.hasListeners('modeller')).toBe(true));
    const before = limitReads().length;
    act(() => app!.channel.deliver('modeller', { in_progress: true, project_id: 'p1' }));
    act(() => app!.channel.deliver('modeller', { in_progress: false, task_complete: true }));
    await waitFor(() => expect(limitReads().length).toBe(before + 1));
  });
});
