// The local pod's operations through the end-to-end build's page of them (/e2e/local-pod), in
// Chromium with the bridge double: the hub is the fixture server; the orchestrator's pod endpoints
// are the orchestrator stand-in's pod module, answered in-process for the page's requests.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startRun } from './harness.mjs';
import { podStandIn as standIn } from './pod-stand-in.mjs';

const ORCHESTRATOR = 'http://orchestrator.test:29207';
const podStandIn = () => standIn(ORCHESTRATOR);
// The fixture user's pod file in the bridge double's local data folder.
const POD_FILE = '/home/test/.local/share/com.corvanta.desktop/pod-config/e2e-user-id.json';
let run;
before(async () => {
  run = await startRun();
});
after(async () => {
  await run?.stop();
});

// Signs in as a development build does (the identity provider on plain HTTP): the browser's walk
// ends at the loopback listener, whose redirect the program hands to the page as an event.
async function signedInPodPage(pods, podFile) {
  // The start page waits for an orchestrator to connect; the page of operations needs none.
  const page = await run.openInterface({ http: 'forward', webSettings: { orchestratorUrl: ORCHESTRATOR, developmentBuild: true } }, '/projects');
  await pods.attach(page.context());
  if (podFile) {
    await page.evaluate(
      ([path, text]) => {
        const { doubles } = window.__corvantaDouble;
        const folder = path.slice(0, path.lastIndexOf('/'));
        doubles.dirs.add(folder.slice(0, folder.lastIndexOf('/')));
        doubles.dirs.add(folder);
        doubles.files.set(path, new TextEncoder().encode(text));
      },
      [POD_FILE, JSON.stringify(podFile)],
    );
  }
  await page.getByRole('button', { name: 'Login via Corvanta' }).click();
  await page.waitForFunction(() => window.__corvantaDouble.opened.length > 0);
  const [url] = await page.evaluate(() => window.__corvantaDouble.opened);
  const walk = await run.fixture.control('POST', 'browse', { url });
  const back = walk.visited.at(-1);
  assert.ok(back?.startsWith('http://localhost:29208'), `the sign-in walk did not end at the listener: ${JSON.stringify(walk)}`);
  await page.evaluate((query) => window.__corvantaDouble.emit('oauth_redirect_uri', query), back.slice('http://localhost:29208'.length));
  await page.locator('nav[aria-label="Main"]').waitFor({ timeout: 30000 });
  await page.evaluate(() => {
    window.history.pushState({}, '', '/e2e/local-pod');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.getByRole('heading', { name: 'Local pod operations' }).waitFor();
  return page;
}

const result = (page) => page.getByTestId('pod-result').innerText();
async function waitForResult(page, before) {
  await page.waitForFunction((old) => {
    const text = document.querySelector('[data-testid="pod-result"]')?.textContent ?? '';
    return text !== old;
  }, before).catch(async (e) => {
    const logs = await page.evaluate(() => window.__corvantaDouble.logs().map((l) => l.message));
    console.log(await page.locator('body').innerText(), JSON.stringify(logs.slice(-25), null, 1));
    throw e;
  });
  return (await result(page)).replace(/^result \d+=/, '');
}

// A CSV dataset of the file `path`, or a dataset of `type` with these form values.
async function addDataset(page, name, path, { type = 'csv', values } = {}) {
  await page.getByLabel('Dataset name').fill(name);
  await page.getByLabel('Dataset path').fill(path);
  await page.getByLabel('Dataset type').fill(type);
  await page.getByLabel('Form values (JSON)').fill(values ? JSON.stringify(values) : '');
  const before = await result(page);
  await page.getByRole('button', { name: 'Add dataset' }).click();
  return JSON.parse(await waitForResult(page, before));
}

async function ensureRunning(page) {
  const before = await result(page);
  await page.getByRole('button', { name: 'Ensure running' }).click();
  await waitForResult(page, before);
}

test('add → hot update; 409 → restart; last dataset off → pod stopped; remove → hub DELETE', async () => {
  await run.fixture.control('POST', 'reset');
  const pods = podStandIn();
  pods.control('/state', { state: 'READY' });
  pods.control('/startup', { startingReads: 1 });
  const page = await signedInPodPage(pods);

  const first = await addDataset(page, 'Scans', '/data/scans.csv');
  assert.equal(first.success, true, JSON.stringify(first));
  const scans = first.generatedDataset.name;
  assert.deepEqual(pods.own.bodies['/pod/config'].at(-1).datasources.map((e) => e.name), [scans]);
  assert.equal(pods.own.bodies['/compute/start'], undefined);

  pods.control('/statuses', { path: '/pod/config', statuses: [409] });
  const second = await addDataset(page, 'Notes', '/data/notes.csv');
  assert.equal(second.success, true, JSON.stringify(second));
  assert.equal(pods.own.bodies['/pod/stop'].length, 1);
  const [start] = pods.own.bodies['/compute/start'];
  assert.deepEqual(start.config.datasources.map((e) => e.name), [scans, second.generatedDataset.name]);
  assert.ok(start.config.cluster_id, 'the start carries the cluster id');
  assert.equal(pods.own.state, 'READY');

  for (const name of [scans, second.generatedDataset.name]) {
    const before = await result(page);
    await page.getByRole('button', { name: `Switch off ${name}` }).click();
    assert.equal(await waitForResult(page, before), 'true');
  }
  assert.equal(pods.own.state, 'NOT_RUNNING');
  assert.equal(pods.own.bodies['/pod/stop'].length, 2);

  const before = await result(page);
  await page.getByRole('button', { name: `Remove ${scans}` }).click();
  const removed = JSON.parse(await waitForResult(page, before));
  assert.equal(removed.podName, scans);
  const deletes = (await run.fixture.requests('hub')).filter((r) => r.method === 'DELETE' && r.path.startsWith('/hub/api/pods/'));
  assert.equal(deletes.length, 1);
  assert.match(deletes[0].path, new RegExp(`/hub/api/pods/[^/]+/${scans}$`));
  assert.deepEqual(run.errors, []);
});

test('flag on: the move creates the cluster, upserts without device-local values, links, and starts without datasources; 422 skips, 429 waits for the next start', async () => {
  await run.fixture.control('POST', 'reset');
  await run.fixture.control('POST', 'flags', { enableHubHostedDatasetConfigs: { value: true } });
  const pods = podStandIn();
  pods.control('/state', { state: 'READY' });
  pods.control('/startup', { startingReads: 1 });
  const page = await signedInPodPage(pods);
  const names = [];
  const omop = {
    'sql-omop-dialect': 'postgresql',
    'sql-omop-db-host': 'db',
    'sql-omop-db-port': '5432',
    'sql-omop-db-username': 'reader',
    'sql-omop-db-password': 'pw',
    'sql-omop-db': 'clinic',
    'sql-omop-version': 'v5.4',
  };
  for (const [name, path, options] of [
    ['Scans', '/data/scans.csv', {}],
    ['Table', '', { type: 'sql-omop', values: omop }],
    ['Notes', '/data/notes.csv', {}],
  ]) {
    const added = await addDataset(page, name, path, options);
    assert.equal(added.success, true, JSON.stringify(added));
    names.push(added.generatedDataset.name);
  }
  const [scans, table, notes] = names;
  await run.fixture.control('POST', 'pods/upsert-status', { name: table, status: 429, times: 1 });
  await run.fixture.control('POST', 'pods/upsert-status', { name: notes, status: 422 });

  // A 429 stops the move: this start is a legacy one, with the datasets in the configuration.
  pods.control('/state', { state: 'NOT_RUNNING' });
  await ensureRunning(page);
  const [legacy] = pods.own.bodies['/compute/start'];
  assert.deepEqual(legacy.config.datasources.map((e) => e.name), [scans, table, notes]);
  assert.equal(legacy.device_local_args, undefined);

  // The next start moves the device: the 422 dataset is skipped, the others linked.
  pods.control('/state', { state: 'NOT_RUNNING' });
  await ensureRunning(page);
  const hub = await run.fixture.control('GET', 'pods');
  assert.deepEqual(hub.clusters.map((c) => c.name), ['test-host']);
  const links = hub.links[hub.clusters[0].id].map((identifier) => identifier.split('/').pop());
  assert.deepEqual(links, [scans, table]);
  assert.deepEqual([...new Set(hub.upserts.map((u) => u.name))], [scans, table, notes]);
  for (const upsert of hub.upserts) {
    const args = upsert.configuration.data_config.datasource_args;
    for (const local of ['path', 'output_path', 'connection_string', 'token'])
      assert.ok(!(local in args) || args[local] === null, `${local} reached the hub: ${JSON.stringify(upsert)}`);
  }
  const moved = pods.own.bodies['/compute/start'][1];
  assert.equal('datasources' in moved.config, false);
  assert.equal(moved.config.cluster_id, hub.clusters[0].id);
  assert.deepEqual(moved.device_local_args, {
    [scans]: { path: '/data/scans.csv' },
    [table]: { connection_string: 'postgresql://reader:pw@db:5432/clinic' },
    [notes]: { path: '/data/notes.csv' },
  });
  assert.deepEqual(run.errors, []);
});

test('an older file with a connection string: migrated to the pod, then its secret moves out of the file', async () => {
  await run.fixture.control('POST', 'reset');
  const pods = podStandIn();
  pods.control('/startup', { startingReads: 1 });
  const older = {
    podName: 'desktop-test-host',
    hostname: 'test-host',
    podConfig: {
      name: 'desktop-test-host',
      username: 'e2e-user',
      datasources: [
        {
          name: 'desktop-test-host-clinic',
          datasource: 'OMOPSource',
          datasource_details_config: { display_name: 'Clinic', description: '' },
          data_config: { datasource_args: { connection_string: 'postgres://reader:pw@db/clinic', omop_version: 'v5.4' } },
        },
      ],
    },
    podUserInputs: { 'desktop-test-host-clinic': { name: 'Clinic', enabled: true } },
  };
  const page = await signedInPodPage(pods, older);
  await page.getByText('desktop-test-host-clinic:').waitFor().catch(async (e) => {
    const logs = await page.evaluate(() => window.__corvantaDouble.logs().map((l) => l.message));
    const files = await page.evaluate(() => [...window.__corvantaDouble.doubles.files.keys()]);
    console.log(await page.locator('body').innerText(), JSON.stringify({ logs: logs.slice(-15), files }, null, 1));
    throw e;
  });
  await ensureRunning(page);
  const [start] = pods.own.bodies['/compute/start'];
  assert.equal(start.config.version, '2.4.1');
  assert.ok(start.config.pod_db?.path, 'the migration gave the pod its database folder');
  assert.equal(start.config.datasources[0].data_config.datasource_args.connection_string, 'postgres://reader:pw@db/clinic');

  // The next change saves the file: null in place of the string, the string in the secret.
  const before = await result(page);
  await page.getByRole('button', { name: 'Switch off desktop-test-host-clinic' }).click();
  await waitForResult(page, before);
  const file = JSON.parse(await page.evaluate((path) => new TextDecoder().decode(window.__corvantaDouble.doubles.files.get(path)), POD_FILE));
  assert.equal(file.podConfig.version, '2.4.1');
  assert.equal(file.podConfig.datasources[0].data_config.datasource_args.connection_string, null);
  assert.doesNotMatch(JSON.stringify(file), /reader:pw/);

  // Switched on again, the pod gets the string back from the secret.
  const again = await result(page);
  await page.getByRole('button', { name: 'Switch on desktop-test-host-clinic' }).click();
  await waitForResult(page, again);
  assert.equal(pods.own.bodies['/compute/start'].length, 2);
  const sent = pods.own.bodies['/compute/start'][1].config;
  assert.equal(sent.datasources[0].data_config.datasource_args.connection_string, 'postgres://reader:pw@db/clinic');
  assert.deepEqual(run.errors, []);
});

// The bridge double's master key (ui/src/testing/fixtures.ts).
const MASTER_KEY = JSON.stringify({
  kty: 'oct',
  k: 'AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA',
  alg: 'A256GCM',
  ext: true,
  key_ops: ['encrypt', 'decrypt'],
});

test('a moved device whose key is gone: the banner, the secret not sent; key back and "Unlock": arguments and a forced refresh', async () => {
  await run.fixture.control('POST', 'reset');
  await run.fixture.control('POST', 'pods/clusters', { clusters: [{ id: 'cluster-x', name: 'test-host' }] });
  const pods = podStandIn();
  pods.control('/startup', { startingReads: 1 });
  const table = 'desktop-test-host-table';
  const moved = {
    podName: 'desktop-test-host',
    hostname: 'test-host',
    hubHostedDatasetConfigs: { migratedAt: '2026-12-01T00:00:00.000Z', skipped: [] },
    podConfig: {
      name: 'desktop-test-host',
      username: 'e2e-user',
      version: '2.4.1',
      pod_db: { path: '/home/test/.local/share/com.corvanta.desktop/pod-db/' },
      cluster_id: 'cluster-x',
      datasources: [
        {
          name: table,
          datasource: 'OMOPSource',
          datasource_details_config: { display_name: 'Clinic table', description: '' },
          data_config: { datasource_args: { path: '/data/table', connection_string: 'postgres://reader:pw@db/clinic' } },
        },
      ],
    },
    podUserInputs: { [table]: { name: 'Clinic table', enabled: true } },
  };
  const page = await signedInPodPage(pods, moved);
  await page.getByText(`${table}:`).waitFor();

  // The first start moves the string into the secret and hands it to the pod.
  await ensureRunning(page);
  assert.deepEqual(pods.own.bodies['/compute/start'][0].device_local_args, {
    [table]: { path: '/data/table', connection_string: 'postgres://reader:pw@db/clinic' },
  });

  // The keychain item goes: the next start cannot read the secret and leaves it out.
  await page.evaluate(() => window.__corvantaDouble.answer('get_encryption_key', null));
  pods.control('/state', { state: 'NOT_RUNNING' });
  await ensureRunning(page);
  assert.deepEqual(pods.own.bodies['/compute/start'][1].device_local_args, { [table]: { path: '/data/table' } });
  await page.getByText('1 dataset waits for stored credentials that are locked on this computer. Unlock them to continue.').waitFor();

  // The key is back: "Unlock" sends the string and asks for a forced refresh; the banner goes.
  await page.evaluate((key) => window.__corvantaDouble.answer('get_encryption_key', key), MASTER_KEY);
  await page.getByRole('button', { name: 'Unlock' }).click();
  await page.getByRole('button', { name: 'Unlock' }).waitFor({ state: 'detached' });
  assert.deepEqual(pods.own.bodies['/pod/device-local-args'], [{ [table]: { path: '/data/table', connection_string: 'postgres://reader:pw@db/clinic' } }]);
  assert.deepEqual(pods.own.bodies['/pod/hub-refresh'], [{ force: true }]);
  assert.deepEqual(run.errors, []);
});
