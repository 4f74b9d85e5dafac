// The EHR connection in Chromium with the bridge double: a SMART on FHIR standalone login against
// the fixture server's fake EHR (a development build: the loopback listener's event brings the
// redirect back), then the orchestrator channel on loopback (Socket.IO, proving this
// application's orchestrator id) asks for the EHR token and gets the one the EHR issued; the local
// pod's configuration takes the login's EHR settings.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { signInThroughListener, sourceDir, startRun } from './harness.mjs';

const { Server } = createRequire(join(sourceDir, 'ui/package.json'))('socket.io');
// What the bridge double answers for get_orchestrator_uuid.
const ORCHESTRATOR_ID = '00000000-0000-4000-8000-000000000001';
const LISTENER = 'http://localhost:29208';

let run;
let orchestrator;
before(async () => {
  run = await startRun();
  // The orchestrator's HTTP side: a pod that is not running, which takes any configuration.
  const calls = [];
  const http = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': '*' };
      if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
      const path = new URL(req.url, 'http://x').pathname;
      calls.push({ method: req.method, path, body: Buffer.concat(chunks).toString() });
      const answers = {
        '/health': {
          orchestrator_version: '1.0.0',
          installation_uuid: ORCHESTRATOR_ID,
          hardware_acceleration: 'cpu',
          orchestrator_pid: 1,
          orchestrator_memory: 1,
          pod_pid: null,
          pod_memory: null,
        },
        '/pod/status': { isRunning: false, ready: false, status: 'Pod is not running' },
      };
      res.writeHead(200, { 'content-type': 'application/json', ...cors });
      res.end(JSON.stringify(answers[path] ?? { success: true }));
    });
  });
  const io = new Server(http, { cors: { origin: true, credentials: true } });
  const sockets = [];
  io.on('connection', (socket) => {
    sockets.push(socket);
    socket.on('metadata', () => socket.emit('orchestrator_metadata', { orchestrator_uuid: ORCHESTRATOR_ID }));
  });
  await new Promise((done) => http.listen(0, '127.0.0.1', done));
  orchestrator = { io, sockets, calls, url: `http://127.0.0.1:${http.address().port}` };
});
after(async () => {
  orchestrator?.io.close();
  await run?.stop();
});

const until = async (check, what) => {
  for (let i = 0; i < 300; i += 1) {
    if (await check()) return;
    await new Promise((done) => setTimeout(done, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
};

test('a standalone login gives the verified orchestrator the token the EHR issued', async () => {
  const o = run.fixture.origin;
  await run.fixture.control('POST', 'flags', {
    ehrAuthenticationConfig: {
      value: {
        provider: 'generic r4',
        name: 'Fixture EHR',
        clientId: 'ehr-client',
        authorizationUrl: `${o}/ehr/generic/authorize`,
        tokenUrl: `${o}/ehr/generic/token`,
        audience: `${o}/fhir`,
        smartScopes: 'patient/*.read offline_access',
      },
    },
  });
  const page = await run.openInterface(
    {
      http: 'forward',
      webSettings: { developmentBuild: true, orchestratorUrl: orchestrator.url },
      commands: { schedule_ehr_token_refresh: { ok: 'job-1' }, check_when_job_next_runs: { ok: 'in an hour' } },
    },
    '/projects',
  );
  await signInThroughListener(page, run.fixture);
  await until(() => orchestrator.sockets.some((s) => s.connected), 'the channel');
  const socket = orchestrator.sockets.find((s) => s.connected);
  const ask = () => new Promise((done) => socket.timeout(500).emit('ehrToken', (error, value) => done(error ? undefined : value)));

  // Before the login there is nothing to give (asked until the identity check has passed).
  let answer;
  await until(async () => (answer = await ask())?.errorType === 'ehr_error', 'the answer before the login');
  assert.deepEqual(answer, { error: 'No EHR token available', errorType: 'ehr_error' });

  await page.evaluate(() => {
    history.pushState({}, '', '/e2e/ehr');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  const opened = (await page.evaluate(() => window.__corvantaDouble.opened)).length;
  await page.getByRole('button', { name: 'Log in with Fixture EHR' }).click();
  await until(async () => (await page.evaluate(() => window.__corvantaDouble.opened)).length > opened, 'the login page');
  const authorize = (await page.evaluate(() => window.__corvantaDouble.opened)).at(-1);
  assert.equal(new URL(authorize).searchParams.get('redirect_uri'), LISTENER);
  const { visited } = await run.fixture.control('POST', 'browse', { url: authorize });
  const redirect = visited.at(-1) ?? '';
  assert.ok(redirect.startsWith(`${LISTENER}/?code=`), redirect);
  await page.evaluate((payload) => window.__corvantaDouble.emit('oauth_redirect_uri', payload), redirect.slice(LISTENER.length));
  await page.getByText('Expires at:').waitFor();

  const { issued } = await run.fixture.control('GET', 'ehr');
  assert.equal(issued.length, 1);
  answer = await ask();
  assert.equal(answer.token, issued[0].access_token);
  assert.match(answer.expiry, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  const calls = await page.evaluate(() => window.__corvantaDouble.calls());
  const scheduled = calls.filter((c) => c.command === 'schedule_ehr_token_refresh');
  assert.equal(scheduled.at(-1).args.token.accessToken, issued[0].access_token);
  assert.deepEqual(calls.find((c) => c.command === 'start_local_oauth_server' && c.args.redirectPath)?.args, { redirectPath: 'logged-in-ehr' });
  const logs = (await page.evaluate(() => window.__corvantaDouble.logs())).map((l) => l.message).join('\n');
  assert.ok(!logs.includes(issued[0].access_token));
  assert.ok(!logs.includes(issued[0].refresh_token));
  // The local pod's configuration took the EHR settings of the login.
  const podFile = await page.evaluate(() => {
    const [, bytes] = [...window.__corvantaDouble.doubles.files].find(([name]) => name.includes('/pod-config/')) ?? [];
    return bytes ? new TextDecoder().decode(bytes) : null;
  });
  assert.ok(podFile, 'no pod configuration file');
  assert.deepEqual(JSON.parse(podFile).podConfig?.ehr_config, { base_url: `${o}/fhir`, provider: 'generic r4' });
  assert.deepEqual(run.errors, []);
});
