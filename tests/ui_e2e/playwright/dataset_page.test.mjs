// The dataset page in Chromium with the bridge double, against the fixture hub: a dataset whose
// data source is not on this computer shows its schema from the signed storage (fetched without
// the hub token), its settings say it is hosted elsewhere, and it archives (one linked project,
// the singular question) and restores without a local toggle.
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

test('a dataset of another machine: schema, remote settings, archive and restore', async () => {
  const page = await run.openInterface({ http: 'forward', webSettings: { developmentBuild: true } }, '/projects');
  await signInThroughListener(page, run.fixture);
  const { records } = await run.fixture.control('GET', 'datasets');
  const owner = records.find((r) => r.name === 'desktop-e2e-sales').podOwner;
  const { url } = await run.fixture.control('POST', 'dataset-page/schemas', { key: 'sales', shape: 'single' });
  await run.fixture.control('POST', 'datasets', {
    records: records.map((r) => (r.name === 'desktop-e2e-sales' ? { ...r, schemaDownloadUrl: url } : r)),
  });
  await run.fixture.control('POST', 'dataset-page/linked', { owner, name: 'desktop-e2e-sales', projects: [{ id: 'p-sales', name: 'Sales forecast' }] });

  await page.evaluate((path) => {
    window.history.pushState({}, '', path);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, `/${owner}/datasets/desktop-e2e-sales`);
  const schema = page.getByTestId('schema-tab');
  await schema.getByText('patient_id').waitFor();
  assert.ok(await schema.getByText('Generated').isVisible());
  assert.ok(await schema.getByText('3 fields').isVisible());
  const { schemaRequests } = await run.fixture.control('GET', 'dataset-page');
  assert.ok(schemaRequests.length > 0);
  assert.ok(schemaRequests.every((r) => !r.authorization));

  await page.getByRole('tab', { name: /Settings/ }).click();
  assert.match(page.url(), /view=settings/);
  const settings = page.getByTestId('settings-tab');
  await settings.getByText('This dataset is hosted on another machine. Its cache cannot be cleared from within the desktop app.').first().waitFor();
  assert.ok(await settings.getByRole('button', { name: 'Take offline' }).isDisabled());

  await settings.getByRole('button', { name: 'Archive dataset' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText(/is currently linked to 1 project\. Archiving this dataset will unlink it from this project\./).waitFor();
  await dialog.getByRole('button', { name: 'Yes, archive dataset' }).click();
  await page.getByText(/has been successfully archived and unlinked from any projects\./).waitFor();
  await page.getByText('Archived', { exact: true }).first().waitFor();

  await settings.getByRole('button', { name: 'Restore dataset' }).click();
  await page.getByText(/has been successfully restored and is ready to link to projects\./).waitFor();
  const after = await run.fixture.control('GET', 'datasets');
  assert.equal(after.records.find((r) => r.name === 'desktop-e2e-sales').state, 'ACTIVE');
  assert.deepEqual(run.errors, []);
});
