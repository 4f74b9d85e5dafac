import { describe, expect, it } from 'vitest';
import type { FakeHttpAnswer, FakeHttpRequest } from '../plugins/testing/plugin-doubles';
import { proxiedFetch } from '../api/proxiedFetch';
import { withPluginDoubles } from './testdata/pluginDoubles';
import { headerOf, signedInSession } from '../testing/render';
import { TEST_SETTINGS } from '../testing/fixtures';
import { checkArchivedDatasetName, UNARCHIVE_FAILED } from './archivedCheck';

const doubles = withPluginDoubles();

const access = { fetcher: proxiedFetch, userAgent: 'Corvanta Desktop App 1.0.0', session: signedInSession('token-7') };
const hub = TEST_SETTINGS.hubUrl;
const check = () => checkArchivedDatasetName(hub, 'ann smith', 'desktop-ab12-sales/x', access);

type Script = { get: FakeHttpAnswer; post?: FakeHttpAnswer };

describe('the archived dataset check', () => {
  it.each<[string, Script, Awaited<ReturnType<typeof check>>]>([
    ['no such dataset', { get: { status: 404, body: '{"success":false,"errorMessage":"Not found"}' } }, { canCreate: true, outcome: 'no-existing-dataset' }],
    ['an active dataset', { get: { status: 200, body: '{"name":"desktop-ab12-sales","state":"ACTIVE"}' } }, { canCreate: true, outcome: 'existing-dataset-active' }],
    ['a failing hub', { get: { status: 502, body: 'bad gateway' } }, { canCreate: true, outcome: 'check-failed' }],
    ['a dropped request', { get: { error: 'connection reset' } }, { canCreate: true, outcome: 'check-failed' }],
    ['an archived dataset restored', { get: { status: 200, body: '{"state":"ARCHIVED"}' }, post: { status: 200, body: '{}' } }, { canCreate: true, outcome: 'unarchived' }],
    ['an archived dataset that stays archived', { get: { status: 200, body: '{"state":"ARCHIVED"}' }, post: { status: 500, body: '' } }, { canCreate: false, outcome: 'unarchive-failed', errorMessage: UNARCHIVE_FAILED }],
    ['a restore that never reaches the hub', { get: { status: 200, body: '{"state":"ARCHIVED"}' }, post: { error: 'offline' } }, { canCreate: false, outcome: 'unarchive-failed', errorMessage: UNARCHIVE_FAILED }],
  ])('%s', async (_what, script, answer) => {
    doubles().http.answer((request: FakeHttpRequest) => (request.method === 'GET' ? script.get : (script.post ?? { status: 500 })));
    expect(await check()).toEqual(answer);
    const sent = doubles().http.requests.map((request) => [request.method, request.url]);
    const url = `${hub}/api/pods/ann%20smith/desktop-ab12-sales%2Fx`;
    expect(sent).toEqual(script.post ? [['GET', url], ['POST', url]] : [['GET', url]]);
  });

  it('sends the session token and restores with archive false', async () => {
    doubles().http.answer((request) => (request.method === 'GET' ? { status: 200, body: '{"state":"ARCHIVED"}' } : { status: 204 }));
    await check();
    const [get, post] = doubles().http.requests;
    expect(headerOf(get!, 'authorization')).toBe('Bearer token-7');
    expect(new TextDecoder().decode(post!.body!)).toBe('{"archive":false}');
  });
});
