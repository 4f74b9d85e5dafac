// The frame in Chromium with the bridge double: the proxy dialog on Alt+Shift+P and what saving
// it asks of the program, and the offline page while the browser is offline.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startRun } from './harness.mjs';

let run;
before(async () => {
  run = await startRun();
});
after(async () => {
  await run?.stop();
});

test('Alt+Shift+P opens the proxy dialog; saving stores the proxy and restarts the program', async () => {
  const page = await run.openInterface({ http: 'forward' }, '/projects');
  await page.getByRole('button', { name: 'Login via Corvanta' }).waitFor();
  await page.keyboard.press('Alt+Shift+P');
  const dialog = page.getByRole('dialog');
  await dialog.getByText('Configure Proxy').waitFor();
  await dialog.getByLabel('Proxy URL').fill('http://proxy.example:3128');
  await dialog.getByRole('button', { name: 'Save and restart app' }).click();
  await page.waitForFunction(() => window.__corvantaDouble.restarts === 1);
  const calls = await page.evaluate(() => window.__corvantaDouble.calls());
  const saved = calls.filter((c) => c.command === 'set_proxy_config');
  assert.deepEqual(saved.map((c) => c.args), [{ proxyUrl: 'http://proxy.example:3128', proxyUsername: '', proxyPassword: '' }]);
  assert.deepEqual(run.errors, []);
});

test('offline, the offline page shows with its footer, and leaves once back online', async () => {
  const page = await run.openInterface({ http: 'forward' }, '/projects');
  await page.getByRole('button', { name: 'Login via Corvanta' }).waitFor();
  await page.context().setOffline(true);
  await page.getByText('No internet connection').waitFor();
  assert.match(await page.locator('body').innerText(), /Last connected: \d{1,2} \w{3} \d{4} at \d{2}:\d{2}/);
  await page.getByRole('button', { name: 'Configure proxy' }).waitFor();
  await page.context().setOffline(false);
  await page.getByRole('button', { name: 'Login via Corvanta' }).waitFor();
  assert.deepEqual(run.errors, []);
});
