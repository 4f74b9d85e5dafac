import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { OrchestratorClient } from '../../orchestrator/client';
import { installPluginDoubles, type PluginDoubles } from '../../plugins/testing/plugin-doubles';
import type { HubAnswer, HubCaller } from '../../tasks/hub';
import { userSettingsStoreName } from '../../tasks/resultsFolders';
import { anonymizedTrackerUpload, makeGenerateReport, MISSING_SESSION } from './generateReport';
import { parseReportMetadata, resultsFolderToOpen, resultsUpdating } from './results';

const LOCAL = '/home/test/.local/share/com.corvanta.desktop';
const SUB = 'auth0|user-1';
let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
});
afterEach(() => plugins.restore());

const lines = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  return plugins.logs.map((l) => l.message);
};

describe('report metadata', () => {
  const full = { project_id: 'p1', success: true, metadata_time_updated: '2026-12-01T10:00:00Z', report_time_updated: '2026-12-01T10:05:00Z' };
  it.each([
    ['every field', full, true],
    ['a null report time', { ...full, report_time_updated: null }, true],
    ['no project id', { ...full, project_id: undefined }, false],
    ['success as text', { ...full, success: 'true' }, false],
    ['no metadata time', { ...full, metadata_time_updated: undefined }, false],
    ['a metadata time that is no time', { ...full, metadata_time_updated: 'yesterday' }, false],
    ['a list', [full], false],
  ])('%s', (_case, value, kept) => {
    expect(parseReportMetadata(JSON.stringify(value)) !== undefined).toBe(kept);
  });

  it('keeps the times as dates and a missing report time as null', () => {
    const parsed = parseReportMetadata(JSON.stringify({ ...full, report_time_updated: undefined }));
    expect(parsed?.metadata_time_updated.toISOString()).toBe('2026-12-01T10:00:00.000Z');
    expect(parsed?.report_time_updated).toBeNull();
    expect(parseReportMetadata('{not json')).toBeUndefined();
  });

  it('counts a complete run as updating only while its metadata predates it', () => {
    const metadata = parseReportMetadata(JSON.stringify(full))!;
    const run = (createdAt: string, status = 'Complete') => ({ id: 't1', status, createdAt });
    expect(resultsUpdating(run('2026-12-01T11:00:00Z'), false, metadata)).toBe(true);
    expect(resultsUpdating(run('2026-12-01T09:00:00Z'), false, metadata)).toBe(false);
    expect(resultsUpdating(run('2026-12-01T09:00:00Z', 'Failed'), false, metadata)).toBe(false);
    expect(resultsUpdating(run('2026-12-01T09:00:00Z'), true, metadata)).toBe(true);
    expect(resultsUpdating({ id: 't1' }, false, undefined)).toBe(true);
  });
});

describe('the folder "Open results folder" opens', () => {
  const primary = `${LOCAL}/task-results/p1/project-reports`;
  it.each([
    ['the primary folder itself', primary, primary],
    ['a file in the primary folder', `${primary}/Patient_tracker.xlsx`, `${primary}/Patient_tracker.xlsx`],
    ['a folder in the task results', `${LOCAL}/task-results/p1/t1`, `${LOCAL}/task-results/p1/t1`],
    ['another project', `${LOCAL}/task-results/p2/project-reports`, primary],
    ['a step out of the folder', `${primary}/../../p2`, primary],
    ['a name sharing the prefix', `${LOCAL}/task-results/p1-other`, primary],
    ['the home folder', '/home/test', primary],
    ['a relative path', 'task-results/p1', primary],
    ['no path', undefined, primary],
  ])('%s', async (_case, path, opened) => {
    expect(await resultsFolderToOpen(path, 'p1', 'Study', undefined)).toBe(opened);
  });

  it('counts the primary folder under the results location as the project\'s', async () => {
    plugins.stores.set(userSettingsStoreName(SUB), { 'global-primary-results-location': '/data/results' });
    const folder = '/data/results/corvanta-results/Study--p1';
    expect(await resultsFolderToOpen(folder, 'p1', 'Study', SUB)).toBe(folder);
    expect(await resultsFolderToOpen('/data/results/corvanta-results/Other--p2', 'p1', 'Study', SUB)).toBe(folder);
  });
});

describe('generateReport', () => {
  const definitions = (answer: unknown): HubAnswer => ({ ok: true, status: 200, data: answer });

  it.each([
    ['a top-level definition wins', { definition: { enable_anonymized_tracker_upload: true }, results: [{ definition: {} }] }, true],
    ['else the latest record', { results: [{ definition: {} }, { definition: { enable_anonymized_tracker_upload: 1 } }] }, true],
    ['off when unset', { results: [{ definition: { enable_anonymized_tracker_upload: true } }, { definition: {} }] }, false],
    ['off without records', { results: [] }, false],
  ])('reads the tracker upload flag: %s', (_case, answer, flag) => {
    expect(anonymizedTrackerUpload(answer)).toBe(flag);
  });

  function setUp(orchestrator: (body: Record<string, unknown>) => Response | Promise<Response>, hubAnswer: HubAnswer = definitions({ definition: { enable_anonymized_tracker_upload: true } })) {
    const hubCalls: string[] = [];
    const hub = (async (_method: string, path: string) => {
      hubCalls.push(path);
      return hubAnswer;
    }) as HubCaller;
    const posts: { url: string; body: Record<string, unknown>; headers: Headers }[] = [];
    const client = new OrchestratorClient({
      baseUrl: 'http://localhost:29207',
      buildTaskRequest: () => undefined,
      storage: new Map() as unknown as Storage,
      fetcher: async (url, init) => {
        const body = JSON.parse(String(init?.body)) as Record<string, unknown>;
        posts.push({ url, body, headers: new Headers(init?.headers) });
        return orchestrator(body);
      },
    });
    return { generate: makeGenerateReport({ hub, client, sub: undefined }), hubCalls, posts };
  }

  it('posts the report request and answers the orchestrator\'s answer', async () => {
    const answer = { success: true, message: 'Done', output_path: `${LOCAL}/task-results/p1/project-reports` };
    const { generate, posts, hubCalls } = setUp(() => new Response(JSON.stringify(answer)));
    const expiry = new Date('2026-12-27T08:00:00Z');
    await expect(generate('p1', 'ada', 'Study', 'tok-123', expiry)).resolves.toMatchObject(answer);
    expect(hubCalls).toEqual(['/api/projects/p1/task-definitions']);
    expect(posts).toHaveLength(1);
    expect(posts[0]!.url).toBe('http://localhost:29207/generateReport');
    expect(posts[0]!.headers.get('content-type')).toBe('application/json');
    expect(posts[0]!.body).toEqual({
      projectId: 'p1',
      to_merge_root_folder: `${LOCAL}/task-results/p1/`,
      report_output_path: `${LOCAL}/task-results/p1/project-reports`,
      report_output_filename: 'Patient_tracker.xlsx',
      username: 'ada',
      token: 'tok-123',
      expiry: '2026-12-27T08:00:00.000Z',
      enable_anonymized_tracker_upload: true,
    });
    // The primary folder is made when missing.
    expect(plugins.dirs.has(`${LOCAL}/task-results/p1/project-reports`)).toBe(true);
  });

  it.each([
    ['no user name', undefined, 'tok', new Date()],
    ['no token', 'ada', undefined, new Date()],
    ['no expiry', 'ada', 'tok', undefined],
  ])('answers the missing-data error with %s and asks nobody', async (_case, username, token, expiry) => {
    const { generate, posts, hubCalls } = setUp(() => new Response('{}'));
    await expect(generate('p1', username, 'Study', token, expiry)).resolves.toEqual({ success: false, error: MISSING_SESSION });
    expect(posts).toEqual([]);
    expect(hubCalls).toEqual([]);
    expect(await lines()).toContain(MISSING_SESSION);
  });

  it('logs a failed request with the token masked and goes on without the flag after a failed read', async () => {
    const { generate, posts } = setUp(() => Promise.reject(new Error('connection refused')), { ok: false, status: 500, data: null });
    await expect(generate('p1', 'ada', 'Study', 'secret-token', new Date('2026-12-27T08:00:00Z'))).resolves.toMatchObject({
      success: false,
      error: 'Error occurred while generating report.',
    });
    expect(posts[0]!.body.enable_anonymized_tracker_upload).toBe(false);
    const logged = await lines();
    const failure = logged.find((l) => l.startsWith('Error occurred while generating report with: '));
    expect(failure).toContain('"token":"************"');
    expect(failure).toContain('"username":"ada"');
    expect(logged.join('\n')).not.toContain('secret-token');
  });
});
