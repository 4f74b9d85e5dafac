// Task runs in Chromium with the bridge double: an orchestrator channel on loopback (Socket.IO,
// proving this application's orchestrator id) asks for the user's token, plays a remote run and a
// failed local run; the page answers the token, shows the endings' notices with their links and
// sends the completion notification.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { signInThroughListener, startOrchestratorDouble, startRun } from './harness.mjs';

let run;
let orchestrator;
before(async () => {
  run = await startRun();
  orchestrator = await startOrchestratorDouble();
});
after(async () => {
  orchestrator?.stop();
  await run?.stop();
});

const signIn = (page) => signInThroughListener(page, run.fixture);

const until = async (check, what) => {
  for (let i = 0; i < 300; i += 1) {
    if (await check()) return;
    await new Promise((done) => setTimeout(done, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
};

test('the token goes to the verified orchestrator; a remote run and a failed run end with their notices', async () => {
  const page = await run.openInterface(
    { http: 'forward', webSettings: { developmentBuild: true, orchestratorUrl: orchestrator.url } },
    '/projects',
  );
  await signIn(page);
  await until(() => orchestrator.sockets.some((s) => s.connected), 'the channel');
  const socket = orchestrator.sockets.find((s) => s.connected);

  // The identity check passes shortly after connecting: ask until the page answers.
  let answer;
  const ask = () =>
    new Promise((done) => socket.timeout(500).emit('oauthToken', (error, ...values) => done(error ? undefined : values)));
  await until(async () => (answer = await ask()) !== undefined, 'the token answer');
  assert.equal(answer.length, 2);
  const [token, expiry] = answer;
  assert.match(token, /^ey/);
  assert.match(expiry, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  socket.emit('pod/task', { event: 'task_start', progress: 0, task_id: 'run-7', project_id: 'proj-1', modeller_username: 'bob' });
  socket.emit('pod/task', { event: 'task_end', progress: 100, task_id: 'run-7', project_id: 'proj-1', modeller_username: 'bob' });
  await page.getByText('Task run completed successfully.').waitFor();
  const link = page.getByRole('link', { name: 'View task run' });
  assert.equal(await link.getAttribute('href'), '/projects/proj-1?selectedTab=task-runs&selectedTaskRun=run-7');
  await until(async () => (await page.evaluate(() => window.__corvantaDouble.calls())).some((c) => c.command === 'plugin:notification|notify'), 'the notification');
  const notify = (await page.evaluate(() => window.__corvantaDouble.calls())).find((c) => c.command === 'plugin:notification|notify');
  assert.deepEqual(notify.args.options, { title: 'Corvanta - Task Complete', body: 'Task is complete. View the results in the Task runs tab.' });

  socket.emit('modeller', { in_progress: true, project_id: 'proj-1' });
  socket.emit('modeller', { in_progress: false, task_complete: false, success: false, error: 'The run stopped. Please check the application logs for more details.' });
  const logs = page.getByRole('button', { name: 'application logs' });
  await logs.waitFor();
  // One run notice at a time: the failure replaced the success.
  assert.equal(await page.getByText('Task run completed successfully.').count(), 0);
  const openedBefore = (await page.evaluate(() => window.__corvantaDouble.opened)).length;
  await logs.click();
  await until(async () => (await page.evaluate(() => window.__corvantaDouble.opened)).length > openedBefore, 'the log folder');
  assert.deepEqual(run.errors, []);
});
