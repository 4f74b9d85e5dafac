// The browser cases' harness: the interface built with doubles (ui/dist-e2e, `npm run build:e2e`)
// served from loopback with a web-settings.json that points at the fixture server, and
// Debian's Chromium driven by playwright-core.
//
//   const run = await startRun();                 // fixture server + interface server + browser
//   const page = await run.openInterface({ commands: {...}, http: 'forward' });
//   ... await run.fixture.requests('hub') ...
//   await run.stop();
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const sourceDir = resolve(here, '../../..');
export const distDir = process.env.CORVANTA_UI_E2E_DIST || join(sourceDir, 'ui/dist-e2e');
const fixtureScript = join(sourceDir, 'tests/fixtures/ui-fixture-server/server.mjs');

// The fixture server (HTTP only: Chromium reaches it directly).
export async function startFixture() {
  const child = spawn(process.execPath, [fixtureScript], { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await new Promise((resolveLine, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolveLine);
    child.once('exit', (code) => reject(new Error(`the fixture server ended (${code})`)));
  });
  const { http } = JSON.parse(first);
  const control = async (method, what, body) => {
    const answer = await fetch(`${http}/__control/${what}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: method === 'GET' ? undefined : JSON.stringify(body ?? {}),
    });
    if (!answer.ok) throw new Error(`control ${method} ${what}: ${answer.status} ${await answer.text()}`);
    return answer.json();
  };
  return {
    origin: http,
    control,
    requests: (service) => control('GET', service ? `requests?service=${service}` : 'requests'),
    settings: () => ({
      hubUrl: `${http}/hub`,
      amUrl: `${http}/am`,
      smartonfhirUrl: `${http}/smartonfhir`,
      identity: {
        issuer: `${http}/idp`,
        clientId: 'e2e-client',
        audience: `${http}/hub/api`,
        claimNamespace: 'https://corvanta.test/',
      },
      featureFlagsUrl: `${http}/flags`,
      logIntakeUrl: `${http}/logs`,
      releaseListUrl: `${http}/releases.json`,
      orchestratorUrl: 'http://localhost:29207',
      environment: 'e2e',
      appVersion: '15.44.25',
      developmentBuild: false,
    }),
    stop: () =>
      new Promise((done) => {
        if (child.exitCode !== null) return done();
        child.once('exit', done);
        child.stdin.end();
        child.kill('SIGTERM');
      }),
  };
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.ico': 'image/x-icon',
};

// Serves the built interface as the program's asset scheme does: files by path, client-side
// routes answered with index.html, and /web-settings.json from `settings`.
export async function serveInterface(settings) {
  if (!existsSync(join(distDir, 'index.html')))
    throw new Error(`${distDir} holds no interface built with doubles (cd ui && npm run build:e2e)`);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/web-settings.json') {
      res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      return res.end(JSON.stringify(settings));
    }
    let file = normalize(join(distDir, path));
    if (!file.startsWith(distDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(distDir, 'index.html');
    res.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { origin: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((done) => server.close(done)) };
}

export async function launchBrowser() {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: process.env.CORVANTA_CHROMIUM || '/usr/bin/chromium', args, timeout: 30000 });
}

// Signs in as a development build does (the build with doubles has plain-HTTP fixtures): the
// sign-in button opens the system browser (the double records it), the browser's walk ends at the
// loopback listener, and the listener's event hands the redirect back to the page.
export async function signInThroughListener(page, fixture) {
  await page.getByRole('button', { name: 'Login via Corvanta' }).click();
  await page.waitForFunction(() => window.__corvantaDouble.opened.length > 0);
  const [authorize] = await page.evaluate(() => window.__corvantaDouble.opened);
  const { visited } = await fixture.control('POST', 'browse', { url: authorize });
  const listener = 'http://localhost:29208';
  const redirect = visited.at(-1) ?? '';
  if (!redirect.startsWith(`${listener}/?code=`)) throw new Error(`the sign-in did not end at the listener: ${redirect}`);
  await page.evaluate((payload) => window.__corvantaDouble.emit('oauth_redirect_uri', payload), redirect.slice(listener.length));
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
}

// One case's world: the fixture server, the interface server and a browser.
// What the bridge double answers for get_orchestrator_uuid.
export const ORCHESTRATOR_ID = '00000000-0000-4000-8000-000000000001';

// A loopback Socket.IO server that answers "metadata" with this run's orchestrator id (and 404 to
// every plain HTTP request, which the page reads as ready): pass its `url` as the page's
// `orchestratorUrl`. Without one the page's channel fails, and after three failures every control
// that needs the orchestrator turns disabled.
export async function startOrchestratorDouble() {
  const { Server } = createRequire(join(sourceDir, 'ui/package.json'))('socket.io');
  const http = createServer((_req, res) => {
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end('{"detail":"Not Found"}');
  });
  const io = new Server(http, { cors: { origin: true, credentials: true } });
  const sockets = [];
  io.on('connection', (socket) => {
    sockets.push(socket);
    socket.on('metadata', () => socket.emit('orchestrator_metadata', { orchestrator_uuid: ORCHESTRATOR_ID }));
  });
  await new Promise((done) => http.listen(0, '127.0.0.1', done));
  return { io, http, sockets, url: `http://127.0.0.1:${http.address().port}`, stop: () => io.close() };
}

export async function startRun() {
  const fixture = await startFixture();
  const site = await serveInterface(fixture.settings());
  const browser = await launchBrowser();
  const errors = [];
  return {
    fixture,
    site,
    browser,
    errors,
    // Opens the interface with a script for the bridge double (window.__corvantaE2E) set before
    // the page's own scripts run; uncaught page errors are collected in `errors`.
    async openInterface(script = {}, path = '/') {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      await context.addInitScript((s) => {
        window.__corvantaE2E = s;
      }, script);
      const page = await context.newPage();
      page.setDefaultTimeout(15000);
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(site.origin + path);
      // The double is installed by the bundle's first module, which may run after the load event
      // on a busy machine: cases script it right away, so wait for it here.
      await page.waitForFunction(() => window.__corvantaDouble !== undefined);
      return page;
    },
    async stop() {
      await browser.close().catch(() => undefined);
      await site.stop();
      await fixture.stop();
    },
  };
}
