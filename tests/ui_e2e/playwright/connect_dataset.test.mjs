// The dataset connection wizard in Chromium with the bridge double: a new user connects a CSV file picked through the open dialog (answered by the double), the pod starts
// with it (the orchestrator stand-in's pod module), and the wizard lands on the connected page.
// The pod configuration the orchestrator got holds the CSV golden entry.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { signInThroughListener, sourceDir, startRun } from './harness.mjs';
import { podStandIn } from './pod-stand-in.mjs';

const ORCHESTRATOR = 'http://orchestrator.test:29207';
const golden = JSON.parse(readFileSync(`${sourceDir}/ui/src/datasets/testdata/golden/csv.json`, 'utf8'));
// A path with a blank, a non-ASCII letter and a quote.
const CSV_PATH = "/home/test/Données d'essai/sales 2024.csv";

let run;
before(async () => {
  run = await startRun();
});
after(async () => {
  await run?.stop();
});

test('a CSV picked in the dialog connects, and the wizard lands on the connected page', async () => {
  const pods = podStandIn(ORCHESTRATOR);
  const page = await run.openInterface({ http: 'forward', webSettings: { orchestratorUrl: ORCHESTRATOR, developmentBuild: true } }, '/projects');
  await pods.attach(page.context());
  await signInThroughListener(page, run.fixture);
  // The list's button waits for the orchestrator's channel, which this run has not: the wizard
  // is opened by its address.
  await page.evaluate(() => {
    window.history.pushState({}, '', '/datasets/connect-new-dataset');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.getByRole('heading', { name: 'Connect new dataset' }).waitFor();

  await page.getByTestId('datasource-tile-csv').click();
  await page.getByTestId('dataset-name-input').fill(golden.values.name);
  await page.getByTestId('dataset-description-input').fill(golden.values.description);
  await page.evaluate((path) => window.__corvantaDouble.answer('plugin:dialog|open', path), CSV_PATH);
  await page.getByRole('button', { name: 'Choose file' }).click();
  await page.getByTestId('csv-file-location-input').and(page.locator(`[value="${CSV_PATH}"]`)).waitFor();
  const dialogs = await page.evaluate(() => window.__corvantaDouble.calls().filter((c) => c.command === 'plugin:dialog|open'));
  assert.deepEqual(dialogs.at(-1).args, { options: { directory: false } });

  await page.getByRole('button', { name: 'Connect Dataset' }).click();
  await page.waitForURL(/\/datasets\/[^/]+\/connected-dataset$/, { timeout: 60000 }).catch(async (error) => {
    const logs = await page.evaluate(() => window.__corvantaDouble.logs().map((l) => l.message));
    console.log(await page.locator('body').innerText(), JSON.stringify(logs.slice(-25), null, 1));
    throw error;
  });
  await page.getByText('has connected successfully. You can now link your dataset to a project.').waitFor();

  const started = pods.own.bodies['/pod/start']?.at(-1)?.config ?? pods.own.config;
  const entry = started.datasources.at(-1);
  const { name, ...rest } = entry;
  const { name: goldenName, ...goldenRest } = golden.entry;
  assert.match(name, new RegExp(`-${goldenName.split('-').at(-1)}$`));
  assert.deepEqual(rest, { ...goldenRest, data_config: { datasource_args: { path: CSV_PATH } } });
  assert.ok(page.url().endsWith(`/datasets/${name}/connected-dataset`));
  assert.deepEqual(run.errors, []);
});
