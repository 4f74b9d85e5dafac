// The dataset lists in Chromium with the bridge double, against the fixture hub: a signed-in user
// sees the hub's records with their badges, the search reaches the hub in the list's own order,
// and the archived list holds the archived record.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { signInThroughListener, startRun } from './harness.mjs';

let run;
before(async () => {
  run = await startRun();
});
after(async () => {
  await run?.stop();
});

const signIn = (page) => signInThroughListener(page, run.fixture);

const queries = async () => (await run.fixture.control('GET', 'datasets')).queries.map((q) => q.query);

const badge = (page, title) => page.getByTestId('dataset-card').filter({ hasText: title }).getByTestId('dataset-state');

test('the lists show the hub records with their badges, and the search is sent in order', async () => {
  const page = await run.openInterface({ http: 'forward', webSettings: { developmentBuild: true } }, '/projects');
  await signIn(page);
  await page.getByRole('link', { name: 'Datasets' }).first().click();
  await page.getByRole('heading', { name: 'Datasets' }).waitFor();
  await page.getByTestId('dataset-card').nth(3).waitFor();

  assert.equal(await page.title(), 'Datasets - Corvanta');
  assert.deepEqual(await queries(), ['offset=0&limit=8&state=active']);
  assert.equal(await page.getByTestId('dataset-card').count(), 4);
  assert.equal(await badge(page, 'Sales').getAttribute('data-state'), 'online');
  assert.equal(await badge(page, 'desktop-e2e-scans').getAttribute('data-state'), 'busy');
  assert.equal(await badge(page, 'Eyes').getAttribute('data-state'), 'error');
  assert.equal(await badge(page, 'Shared cohort').getAttribute('data-state'), 'offline');
  assert.match(await badge(page, 'Eyes').getAttribute('aria-label'), /^Error: PATH_MISSING — The folder was moved — Failing since /);
  assert.equal(await page.getByTestId('datasets-count').innerText(), '4 datasets');

  await page.getByTestId('dataset-search').pressSequentially('cohort');
  await page.getByTestId('datasets-count').filter({ hasText: '1 dataset' }).waitFor();
  const searched = (await queries()).filter((q) => q.includes('search'));
  assert.deepEqual(searched, ['offset=0&limit=8&search=cohort&state=active']);
  assert.equal(await page.getByTestId('dataset-card').count(), 1);

  await page.getByRole('tab', { name: 'Archived' }).click();
  await page.getByTestId('dataset-card').filter({ hasText: 'Old trial' }).waitFor();
  assert.equal(await page.title(), 'Archived datasets - Corvanta');
  assert.ok((await queries()).includes('offset=0&limit=8&state=archived'));
  assert.ok(await page.getByTestId('dataset-card').filter({ hasText: 'Old trial' }).getByText('Archived', { exact: true }).isVisible());
  assert.deepEqual(run.errors, []);
});
