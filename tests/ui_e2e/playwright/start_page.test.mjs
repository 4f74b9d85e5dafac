// The interface in Chromium with the bridge double: it starts on the start page.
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

test('the interface opens on its start page with the served settings and the bridge double', async () => {
  const page = await run.openInterface({ http: 'forward' });
  await page.waitForFunction(() => (document.getElementById('root')?.childElementCount ?? 0) > 0);
  // The start page is `/`; it moves on to /projects only once an orchestrator has connected,
  // and the double has none.
  await page.getByText('Connecting to Corvanta').waitFor();
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(await page.title(), 'Corvanta');
  // The double is in place, and the page read its settings from its own origin.
  assert.equal(await page.evaluate(() => typeof window.__corvantaDouble?.calls), 'function');
  const settings = await page.evaluate(() => fetch('/web-settings.json').then((r) => r.json()));
  assert.equal(settings.hubUrl, `${run.fixture.origin}/hub`);
  assert.doesNotMatch(await page.locator('#root').innerText(), /could not start/);
  assert.deepEqual(run.errors, []);
});
