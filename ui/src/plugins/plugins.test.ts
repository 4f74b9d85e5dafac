import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { dialog, deepLink, event, fs, http, log, path, store } from './index';
import { installPluginDoubles, type PluginDoubles } from './testing/plugin-doubles';
// @ts-expect-error the fixture servers' route modules are plain JavaScript without types
import * as storage from '../../../tests/fixtures/ui-fixture-server/routes/storage.mjs';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
});
afterEach(() => plugins.restore());

const local = (name: string) => `${plugins.folders.$APPLOCALDATA}/${name}`;

describe('the file system binding', () => {
  it('names paths by base folder and carries bytes as base64', async () => {
    await fs.mkdir('pod-config', { baseDir: path.BaseDirectory.AppLocalData, recursive: true });
    await fs.writeTextFile('pod-config/u.json', '{"podName":"desktop-1"}', { baseDir: path.BaseDirectory.AppLocalData });
    expect(plugins.bridge.calls.at(-1)).toEqual({
      command: 'plugin:fs|write_text_file',
      args: { path: 'pod-config/u.json', data: '{"podName":"desktop-1"}', options: { baseDir: '$APPLOCALDATA' } },
    });
    expect(await fs.readTextFile(local('pod-config/u.json'))).toBe('{"podName":"desktop-1"}');

    const bytes = new Uint8Array([0, 255, 16, 32, 128]);
    await fs.writeFile(local('blob.bin'), bytes);
    expect(plugins.bridge.calls.at(-1)?.args.data).toBe('AP8QIIA=');
    expect(await fs.readFile(local('blob.bin'))).toEqual(bytes);
    expect(await fs.exists(local('nothing'))).toBe(false);
    await expect(fs.readTextFile(local('nothing'))).rejects.toBe(
      `failed to read file ${local('nothing')}: No such file or directory (os error 2)`,
    );
  });

  it('writes a stream piece by piece through one handle and closes it', async () => {
    await fs.mkdir(plugins.folders.$APPLOCALDATA, { recursive: true });
    const pieces = [new Uint8Array([1, 2]), new Uint8Array([]), new Uint8Array([3])];
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        pieces.forEach((p) => controller.enqueue(p));
        controller.close();
      },
    });
    await fs.writeFile(local('model.bin'), stream);
    expect(plugins.files.get(local('model.bin'))).toEqual(new Uint8Array([1, 2, 3]));
    expect(plugins.bridge.calls.map((c) => c.command)).toEqual([
      'plugin:fs|mkdir',
      'plugin:fs|open',
      'plugin:fs|write',
      'plugin:fs|write',
      'plugin:resources|close',
    ]);
  });
});

describe('reading lines and watching', () => {
  it('reads a text file line by line and hears only its own watcher', async () => {
    plugins.files.set(local('data.csv'), new TextEncoder().encode('a,b\r\n1,2'));
    const lines: string[] = [];
    for await (const line of await fs.readTextFileLines(local('data.csv'))) lines.push(line);
    expect(lines).toEqual(['a,b', '1,2']);

    const seen: fs.WatchEvent[] = [];
    const stop = await fs.watch(local('results'), (e) => seen.push(e), { recursive: true });
    const [rid] = [...plugins.watches.keys()];
    plugins.changed(rid!, 'create', [local('results/report.xlsx')]);
    plugins.changed(rid! + 100, 'remove', [local('elsewhere')]);
    stop();
    plugins.changed(rid!, 'modify', [local('results/report.xlsx')]);
    expect(seen).toEqual([{ kind: 'create', paths: [local('results/report.xlsx')] }]);
    expect(plugins.watches.size).toBe(0);
  });
});

describe('the HTTP binding', () => {
  it('streams the answer into a Response and sends what the caller gave', async () => {
    plugins.http.answer((r) => ({
      status: 201,
      statusText: 'Created',
      headers: [['content-type', 'application/json']],
      body: JSON.stringify({ echo: new TextDecoder().decode(r.body!) }),
    }));
    const proxy = { all: { url: 'http://proxy.test:3128', basicAuth: { username: 'ada', password: 'pw' }, noProxy: 'localhost' } };
    const response = await http.fetch('https://hub.example/api/projects', {
      method: 'post',
      headers: { 'user-agent': 'Corvanta Desktop App 15.44.25', Origin: 'corvanta://localhost' },
      body: '{"name":"x"}',
      proxy,
    });
    expect(response.status).toBe(201);
    expect(response.statusText).toBe('Created');
    expect(response.url).toBe('https://hub.example/api/projects');
    expect(await response.json()).toEqual({ echo: '{"name":"x"}' });

    const [sent] = plugins.http.requests;
    expect(sent?.method).toBe('POST');
    expect(sent?.proxy).toEqual(proxy);
    expect(sent?.headers).toContainEqual(['user-agent', 'Corvanta Desktop App 15.44.25']);
    expect(sent?.headers).toContainEqual(['Origin', '']);
    expect(sent?.headers).toContainEqual(['content-type', 'text/plain;charset=UTF-8']);
  });

  it('fails an aborted request with "Request cancelled" and cancels it in the program', async () => {
    const early = new AbortController();
    early.abort();
    await expect(http.fetch('https://hub.example/', { signal: early.signal })).rejects.toThrow('Request cancelled');
    expect(plugins.http.requests).toHaveLength(0);

    plugins.http.answer(() => ({ hang: true }));
    const late = new AbortController();
    const pending = http.fetch('https://hub.example/slow', { signal: late.signal });
    await new Promise((resolve) => setTimeout(resolve, 0));
    late.abort();
    await expect(pending).rejects.toThrow('Request cancelled');
    expect(plugins.http.cancelled).toHaveLength(1);
  });

  it('gives answers without a body none, and releases them', async () => {
    plugins.http.answer(() => ({ status: 204 }));
    const response = await http.fetch('http://localhost:29207/compute/stop', { method: 'POST' });
    expect(response.status).toBe(204);
    expect(response.body).toBeNull();
    expect(plugins.bridge.calls.at(-1)?.command).toBe('plugin:http|fetch_cancel_body');
  });

  it('sends a form as multipart bytes: fields in order, files byte for byte under their names', async () => {
    plugins.http.answer(() => ({ status: 204 }));
    const binary = Uint8Array.from({ length: 256 }, (_, i) => i);
    const form = new FormData();
    form.append('key', 'models/a "b"/v1');
    form.append('policy', 'p');
    form.append('file', new File([binary], 'weights.bin.zst'));
    await http.fetch('https://storage.test/bucket', { method: 'POST', body: form });
    const [sent] = plugins.http.requests;
    const type = sent!.headers.find(([name]) => name === 'content-type')?.[1] ?? '';
    expect(type).toMatch(/^multipart\/form-data; boundary=/);
    const parsed = storage.parseMultipart(type, Buffer.from(sent!.body!));
    expect(parsed.fieldOrder).toEqual(['key', 'policy', 'file']);
    expect(parsed.fields).toEqual({ key: 'models/a "b"/v1', policy: 'p' });
    expect(parsed.files[0]).toMatchObject({ filename: 'weights.bin.zst', contentType: 'application/octet-stream', size: 256 });
    expect(Array.from(parsed.files[0].bytes as Buffer)).toEqual(Array.from(binary));
  });
});

describe('the store binding', () => {
  it('keeps values in the named store and tells a missing key from a null value', async () => {
    const settings = await store.Store.load('auth0_64f1-settings.json');
    await settings.set('global-primary-results-location', '/data/results');
    await settings.set('nothing', null);
    expect(await settings.get('global-primary-results-location')).toBe('/data/results');
    expect(await settings.get('nothing')).toBeNull();
    expect(await settings.get('missing')).toBeUndefined();
    expect(plugins.stores.get('auth0_64f1-settings.json')).toEqual({
      'global-primary-results-location': '/data/results',
      nothing: null,
    });
    expect((await store.Store.load('auth0_64f1-settings.json')).rid).toBe(settings.rid);
    expect(await store.Store.get('other.json')).toBeNull();
    await expect(store.Store.load('../x.json')).rejects.toMatch('a store is named by a plain file name');
  });
});

describe('deep links, dialogs, events and log lines', () => {
  it('hands new links to the page and keeps the current ones', async () => {
    const seen: string[][] = [];
    const stop = deepLink.onOpenUrl((urls) => seen.push(urls));
    plugins.openLinks('corvanta-app://projects/42');
    plugins.bridge.emit(deepLink.NEW_URL_EVENT, 'not a list');
    stop();
    plugins.openLinks('corvanta-app://projects/43');
    expect(seen).toEqual([['corvanta-app://projects/42']]);
    expect(await deepLink.getCurrent()).toEqual(['corvanta-app://projects/43']);
  });

  it('answers questions as booleans and save dialogs as the chosen path', async () => {
    plugins.dialogs.messageAnswer = 'No';
    expect(await dialog.ask('Reset?', { title: 'Corvanta', kind: 'warning' })).toBe(false);
    expect(plugins.dialogs.shown.at(-1)?.args).toMatchObject({ message: 'Reset?', buttons: 'YesNo', kind: 'warning' });
    plugins.dialogs.save.push('/home/test/schema.yaml');
    expect(await dialog.save({ title: 'Save schema file as YAML', filters: [{ name: 'yaml', extensions: ['yaml'] }] })).toBe(
      '/home/test/schema.yaml',
    );
    expect(await dialog.open({ directory: true })).toBeNull();
  });

  it('checks event names before sending and forgets listeners in the program', async () => {
    await expect(event.emit('two words')).rejects.toThrow('Event name must include only alphanumeric characters');
    const got: unknown[] = [];
    const stop = await event.listen('logout', (p) => got.push(p));
    await event.emit('logout', { reason: 'tray' });
    stop();
    expect(got).toEqual([{ reason: 'tray' }]);
    expect(plugins.bridge.calls.map((c) => c.command)).toContain('plugin:event|unlisten');
  });

  it('sends log lines with their level and location', async () => {
    await log.info('Datadog logger configured');
    await log.error('Failed to set Proxy', { location: 'ProxyDialog' });
    expect(plugins.logs).toEqual([
      { level: 3, message: 'Datadog logger configured' },
      { level: 5, message: 'Failed to set Proxy', location: 'ProxyDialog' },
    ]);
  });
});
