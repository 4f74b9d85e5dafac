import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { resetProxyCache } from '../../api/proxiedFetch';
import { SessionContext } from '../../auth/AuthProvider';
import { OrchestratorChannelContext } from '../../orchestrator/connectionContext';
import { installPluginDoubles, type FakeHttpRequest, type PluginDoubles } from '../../plugins/testing/plugin-doubles';
import { createChannelDouble, type ChannelDouble } from '../../testing/channel-double';
import { TestProviders } from '../../testing/render';
import { ResultsBlock, type ResultsBlockProps } from './ResultsBlock';

const LOCAL = '/home/test/.local/share/com.corvanta.desktop';
const PRIMARY = `${LOCAL}/task-results/p1/project-reports`;
const AGGREGATE = 'corvanta.GAScreeningProtocolBronze';
const RUN_LEVEL = 'corvanta.ResultsOnly';
const CREATED = '2026-12-10T12:00:00Z';

let plugins: PluginDoubles;
let channel: ChannelDouble;
beforeEach(() => {
  plugins = installPluginDoubles();
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  resetProxyCache();
  channel = createChannelDouble();
});
afterEach(() => plugins.restore());

const put = (path: string, text = 'x') => {
  for (let p = path.slice(0, path.lastIndexOf('/')); p !== ''; p = p.slice(0, p.lastIndexOf('/'))) plugins.dirs.add(p);
  plugins.files.set(path, new TextEncoder().encode(text));
};
const metadata = (fields: Record<string, unknown>) =>
  put(`${PRIMARY}/.report_metadata.json`, JSON.stringify({ project_id: 'p1', success: true, metadata_time_updated: '2026-12-10T12:30:00Z', report_time_updated: '2026-12-10T12:30:00Z', ...fields }));

function show(props: Partial<ResultsBlockProps> = {}) {
  const session = { username: 'ada', sub: 'auth0|user-1', token: 'tok', exp: new Date('2026-12-31T00:00:00Z'), refreshTokenLoading: false };
  return render(
    <TestProviders>
      <SessionContext.Provider value={session}>
        <OrchestratorChannelContext.Provider value={channel}>
          <ResultsBlock projectId="p1" projectName="Study" run={{ id: 't1', status: 'Complete', createdAt: CREATED }} protocolName={RUN_LEVEL} {...props} />
        </OrchestratorChannelContext.Provider>
      </SessionContext.Provider>
    </TestProviders>,
  );
}
const shown = () => screen.findByTestId('results-block');
const buttonNamed = (name: string) => screen.queryByRole('button', { name });

describe('ResultsBlock', () => {
  it.each<[string, Partial<ResultsBlockProps>, () => void, string]>([
    ['in progress here (the local task id names the folder)', { run: { id: 'hub-1', status: 'Complete' }, inProgressHere: true, localTaskId: 'local-1' }, () => put(`${LOCAL}/task-results/p1/hub-1/out.csv`), 'view-results-button-task-in-progress'],
    ['no status yet', { run: { id: 't1' } }, () => undefined, 'view-results-button-task-in-progress'],
    ['failed', { run: { id: 't1', status: 'Failed' } }, () => undefined, 'view-results-button-task-failed'],
    ['complete, only dot-files', {}, () => put(`${LOCAL}/task-results/p1/t1/sub/.hidden`), 'No results generated'],
    ['aggregated, complete with stale metadata', { protocolName: AGGREGATE }, () => metadata({ metadata_time_updated: '2026-12-10T09:00:00Z' }), 'view-results-button-task-in-progress'],
    ['aggregated, failed', { protocolName: AGGREGATE, run: { id: 't1', status: 'Failed', createdAt: CREATED } }, () => metadata({}), 'view-results-button-task-failed'],
  ])('%s', async (_case, props, files, expected) => {
    files();
    show(props);
    await shown();
    if (expected.startsWith('view-results-')) {
      expect((screen.getByTestId(expected) as HTMLButtonElement).disabled).toBe(true);
      expect((buttonNamed('View results') as HTMLButtonElement).disabled).toBe(true);
    } else {
      expect(screen.getByText(expected)).toBeTruthy();
      expect(buttonNamed('View results')).toBeNull();
    }
    if (props.protocolName === AGGREGATE && props.run === undefined) {
      expect(screen.getByText('The aggregated results are updating. They will be available once this run completes.')).toBeTruthy();
    }
  });

  it('opens the run folder of a complete run from the run-level view', async () => {
    put(`${LOCAL}/task-results/p1/t1/sub/result.csv`);
    show();
    await shown();
    expect(screen.getByText('Run-level results')).toBeTruthy();
    await userEvent.click(buttonNamed('View results')!);
    await waitFor(() => expect(plugins.opened).toEqual([`${LOCAL}/task-results/p1/t1`]));
  });

  it('ignores metadata missing a field: no time, no alert, the primary folder to open', async () => {
    plugins.dirs.add(PRIMARY);
    put(`${PRIMARY}/.report_metadata.json`, JSON.stringify({ project_id: 'p1', success: false, report_time_updated: '2026-12-10T11:00:00Z' }));
    put(`${LOCAL}/task-results/p1/t1/result.csv`);
    show({ protocolName: AGGREGATE });
    await shown();
    expect(screen.queryByTestId('results-last-updated')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    await userEvent.click(buttonNamed('View results')!);
    await userEvent.click(buttonNamed('View run-level results')!);
    await waitFor(() => expect(plugins.opened).toEqual([PRIMARY, `${LOCAL}/task-results/p1/t1`]));
    expect(plugins.logs.map((l) => l.message)).toContain('Could not read report metadata file');
  });

  it('shows an up-to-date aggregated report, and no run folder for an aggregated-only protocol', async () => {
    metadata({});
    put(`${LOCAL}/task-results/p1/t1/result.csv`);
    show({ protocolName: 'corvanta.TessalineProtocol', run: { id: 't1', status: 'Complete', createdAt: '2026-12-10T10:00:00Z' } });
    await shown();
    expect(screen.getByTestId('results-last-updated').textContent).toMatch(/^Last updated: 10 Dec 2026 \d\d:30$/);
    expect(screen.getByText(/^Results are up to date as of 10 Dec 2026/)).toBeTruthy();
    expect(buttonNamed('View run-level results')).toBeNull();
  });

  it('updates a failed report file through the orchestrator and reads the metadata again', async () => {
    metadata({ success: false });
    const posts: FakeHttpRequest[] = [];
    plugins.http.answer((request) => {
      const path = new URL(request.url).pathname;
      if (path === '/api/projects/p1/task-definitions') return { status: 200, body: JSON.stringify({ results: [] }) };
      if (path === '/generateReport') {
        posts.push(request);
        metadata({ success: true, report_time_updated: '2026-12-10T13:30:00Z', metadata_time_updated: '2026-12-10T13:30:00Z' });
        return { status: 200, body: JSON.stringify({ success: true, message: 'ok', output_path: PRIMARY }) };
      }
      return { status: 404, body: '' };
    });
    show({ protocolName: AGGREGATE });
    await shown();
    expect(screen.getByRole('alert').textContent).toMatch('The task completed successfully, but we could not update the results file.');
    expect(screen.getByTestId('results-last-updated').querySelector('svg')).not.toBeNull();
    await userEvent.click(buttonNamed('Update file')!);
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(posts).toHaveLength(1);
    expect(JSON.parse(new TextDecoder().decode(posts[0]!.body!))).toMatchObject({ projectId: 'p1', username: 'ada', token: 'tok', report_output_path: PRIMARY });
    expect(screen.getByText(/^Results are up to date as of 10 Dec 2026/)).toBeTruthy();
  });

  it('shows the answer\'s error when the update fails', async () => {
    metadata({ success: false });
    plugins.http.answer((request) =>
      new URL(request.url).pathname === '/generateReport'
        ? { status: 200, body: JSON.stringify({ success: false, error: 'Excel is open' }) }
        : { status: 200, body: '{}' },
    );
    show({ protocolName: AGGREGATE });
    await shown();
    await userEvent.click(buttonNamed('Update file')!);
    expect(await screen.findByText('Excel is open')).toBeTruthy();
    expect(screen.getByText('Unable to update the file')).toBeTruthy();
  });

  it('reads the metadata again on a report event for this project only', async () => {
    metadata({ success: false });
    show({ protocolName: AGGREGATE });
    await shown();
    expect(screen.getByRole('alert')).toBeTruthy();
    metadata({ success: true });
    act(() => channel.deliver('pod/excelReportSuccess', { project_id: 'p2' }));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.getByRole('alert')).toBeTruthy();
    act(() => channel.deliver('pod/excelReportError', { project_id: 'p1', error_message: 'x' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
  });
});
