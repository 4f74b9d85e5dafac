// Stand-ins for the shell's plugins in tests of the web interface: files and stores in memory,
// scripted dialogs and HTTP answers, and records of what was opened, logged, notified, exited.
// They answer the same commands with the same argument and answer shapes as the program.
//
//   const plugins = installPluginDoubles();
//   plugins.http.answer(() => ({ status: 200, body: '{"ok":true}' }));
//   plugins.dialogs.save.push('/Users/ada/report.yaml');
//   ... the code under test ...
//   expect(plugins.textOf('/Users/ada/report.yaml')).toBe('...');
//   plugins.restore();

import { installBridgeDouble, type BridgeDouble } from '../../testing/bridge-double';
import { fromBase64, toBase64 } from '../bytes';
import { NEW_URL_EVENT } from '../deepLink';
import type { BaseDirectory } from '../path';

type Args = Record<string, unknown>;

export interface FakeHttpRequest {
  url: string;
  method: string;
  headers: [string, string][];
  body: Uint8Array | null;
  proxy: unknown;
}

export interface FakeHttpAnswer {
  status?: number;
  statusText?: string;
  headers?: [string, string][];
  body?: string | Uint8Array;
  /** Fails the request with this text instead of answering. */
  error?: string;
  /** Never answers (until cancelled). */
  hang?: boolean;
}

/** What the updater double offers and records. */
export interface UpdaterDouble {
  /** The newer version `check` answers; null: none. */
  offer: { version: string; body?: string; date?: string } | null;
  /** Rejections of the next calls of each command, with these texts. */
  errors: { check?: string; download?: string; install?: string; downloadAndInstall?: string };
  /** How long each command takes (setTimeout, so fake timers drive it). */
  delays: { check?: number; download?: number };
  /** The download's pieces; their sum is the announced length. */
  chunks: number[];
  checks: number;
  /** Versions downloaded and verified, and versions installed, in order. */
  downloaded: string[];
  installed: string[];
}

export interface PluginDoubles {
  readonly bridge: BridgeDouble;
  /** What resolve_directory answers for each folder. */
  readonly folders: Record<BaseDirectory, string>;
  readonly files: Map<string, Uint8Array>;
  readonly dirs: Set<string>;
  /** Live watchers: id to watched paths. Changes reach the page with `changed`. */
  readonly watches: Map<number, string[]>;
  changed(rid: number, kind: 'create' | 'modify' | 'remove' | 'rename', paths: string[]): void;
  /** Saved store contents by store name. */
  readonly stores: Map<string, Record<string, unknown>>;
  readonly opened: string[];
  readonly logs: { level: number; message: string; location?: string }[];
  readonly notifications: { title: string; body?: string; icon?: string }[];
  readonly dialogs: {
    /** Answers of the next open and save dialogs, in order; null for a cancelled one. */
    open: (string | string[] | null)[];
    save: (string | null)[];
    /** Answer of message dialogs by their buttons ("Ok", "Yes", ...); "Ok"/"Yes" when unset. */
    messageAnswer?: string;
    shown: { command: string; args: Args }[];
  };
  readonly http: {
    requests: FakeHttpRequest[];
    answer(handler: (request: FakeHttpRequest) => FakeHttpAnswer | Promise<FakeHttpAnswer>): void;
    /** Ids of requests the page cancelled. */
    cancelled: number[];
  };
  readonly exits: number[];
  readonly updater: UpdaterDouble;
  restarts: number;
  autostart: boolean;
  deepLinks: string[] | null;
  /** A second launch with these links: they become current and reach the page's listeners. */
  openLinks(...urls: string[]): void;
  textOf(path: string): string | undefined;
  restore(): void;
}

const DEFAULT_FOLDERS: Record<BaseDirectory, string> = {
  $APPCONFIG: '/home/test/.config/com.corvanta.desktop',
  $APPDATA: '/home/test/.local/share/com.corvanta.desktop',
  $APPLOCALDATA: '/home/test/.local/share/com.corvanta.desktop',
  $APPCACHE: '/home/test/.cache/com.corvanta.desktop',
  $APPLOG: '/home/test/.local/state/com.corvanta.desktop/logs',
  $RESOURCE: '/opt/corvanta/resources',
  $HOME: '/home/test',
};

function normal(path: string): string {
  const parts: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return (path.startsWith('/') ? '/' : '') + parts.join('/');
}

const parent = (path: string) => path.slice(0, path.lastIndexOf('/')) || '/';
const notFound = (path: string) => `failed to read file ${path}: No such file or directory (os error 2)`;

export function installPluginDoubles(folders: Partial<Record<BaseDirectory, string>> = {}): PluginDoubles {
  const bridge = installBridgeDouble();
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  let nextRid = 1;
  const handles = new Map<number, { kind: 'file'; path: string; at: number } | { kind: 'store'; name: string }>();
  const loaded = new Map<string, Record<string, unknown>>();
  let httpHandler: (r: FakeHttpRequest) => FakeHttpAnswer | Promise<FakeHttpAnswer> = () => ({ status: 404, body: '' });
  const pendingHttp = new Map<number, { request: FakeHttpRequest; reject?: (e: unknown) => void }>();
  const bodies = new Map<number, Uint8Array[]>();

  const doubles: PluginDoubles = {
    bridge,
    folders: { ...DEFAULT_FOLDERS, ...folders },
    files: new Map(),
    dirs: new Set(),
    watches: new Map(),
    changed: (rid, kind, paths) => bridge.emit('fs://watch', { rid, kind, paths }),
    stores: new Map(),
    opened: [],
    logs: [],
    notifications: [],
    dialogs: { open: [], save: [], shown: [] },
    http: { requests: [], answer: (h) => void (httpHandler = h), cancelled: [] },
    exits: [],
    updater: { offer: null, errors: {}, delays: {}, chunks: [400, 600], checks: 0, downloaded: [], installed: [] },
    restarts: 0,
    autostart: false,
    deepLinks: null,
    openLinks(...urls) {
      doubles.deepLinks = urls;
      bridge.emit(NEW_URL_EVENT, urls);
    },
    textOf: (path) => {
      const bytes = doubles.files.get(normal(path));
      return bytes && decoder.decode(bytes);
    },
    restore: () => bridge.restore(),
  };

  const where = (args: Args, key = 'path'): string => {
    const base = (args.options as { baseDir?: BaseDirectory } | undefined)?.baseDir;
    const path = String(args[key]);
    return normal(base ? `${doubles.folders[base]}/${path}` : path);
  };
  const readBytes = (path: string) => {
    const bytes = doubles.files.get(path);
    if (!bytes) throw notFound(path);
    return bytes;
  };
  const write = (path: string, bytes: Uint8Array, options: { append?: boolean; createNew?: boolean } = {}) => {
    if (!doubles.dirs.has(parent(path)) && parent(path) !== '/') throw `failed to write file ${path}: No such file or directory (os error 2)`;
    const old = doubles.files.get(path);
    if (old && options.createNew) throw `failed to write file ${path}: File exists (os error 17)`;
    doubles.files.set(path, options.append && old ? new Uint8Array([...old, ...bytes]) : bytes);
  };
  const handle = bridge.handle;

  // Files.
  handle('plugin:fs|exists', (a) => doubles.files.has(where(a)) || doubles.dirs.has(where(a)));
  handle('plugin:fs|read_file', (a) => toBase64(readBytes(where(a))));
  handle('plugin:fs|read_text_file', (a) => decoder.decode(readBytes(where(a))));
  handle('plugin:fs|write_file', (a) => write(where(a), fromBase64(String(a.data)), a.options as object));
  handle('plugin:fs|write_text_file', (a) => write(where(a), encoder.encode(String(a.data)), a.options as object));
  handle('plugin:fs|mkdir', (a) => {
    const path = where(a);
    const recursive = (a.options as { recursive?: boolean }).recursive;
    if (doubles.dirs.has(path) && !recursive) throw `failed to create the folder ${path}: File exists (os error 17)`;
    for (let p = path; p !== '/' && (recursive || p === path); p = parent(p)) doubles.dirs.add(p);
  });
  handle('plugin:fs|remove', (a) => {
    const path = where(a);
    if (!doubles.files.delete(path) && !doubles.dirs.delete(path)) throw `failed to remove ${path}: No such file or directory (os error 2)`;
    for (const name of [...doubles.files.keys()]) if (name.startsWith(`${path}/`)) doubles.files.delete(name);
    for (const name of [...doubles.dirs]) if (name.startsWith(`${path}/`)) doubles.dirs.delete(name);
  });
  handle('plugin:fs|rename', (a) => {
    const from = where(a, 'oldPath');
    doubles.files.set(where(a, 'newPath'), readBytes(from));
    doubles.files.delete(from);
  });
  handle('plugin:fs|copy_file', (a) => void doubles.files.set(where(a, 'toPath'), readBytes(where(a, 'fromPath'))));
  handle('plugin:fs|read_dir', (a) => {
    const path = where(a);
    const names = new Map<string, boolean>();
    for (const name of doubles.files.keys()) if (parent(name) === path) names.set(name.slice(path.length + 1), false);
    for (const name of doubles.dirs) if (parent(name) === path) names.set(name.slice(path.length + 1), true);
    return [...names].map(([name, dir]) => ({ name, isDirectory: dir, isFile: !dir, isSymlink: false }));
  });
  handle('plugin:fs|stat', (a) => {
    const path = where(a);
    const file = doubles.files.get(path);
    if (!file && !doubles.dirs.has(path)) throw notFound(path);
    return { isFile: !!file, isDirectory: !file, isSymlink: false, size: file?.length ?? 0, mtime: 0, atime: 0, birthtime: null,
             readonly: false, mode: file ? 0o100644 : 0o40755, uid: 1000, gid: 1000 };
  });
  for (const command of ['open', 'create']) {
    handle(`plugin:fs|${command}`, (a) => {
      const path = where(a);
      const o = (a.options ?? {}) as { write?: boolean; create?: boolean; truncate?: boolean; append?: boolean };
      if (command === 'create' || (o.create && !doubles.files.has(path)) || o.truncate) write(path, new Uint8Array());
      else readBytes(path);
      const rid = nextRid++;
      handles.set(rid, { kind: 'file', path, at: o.append ? readBytes(path).length : 0 });
      return rid;
    });
  }
  const file = (rid: unknown) => {
    const h = handles.get(Number(rid));
    if (!h || h.kind !== 'file') throw `no open file under the id ${String(rid)}`;
    return h;
  };
  handle('plugin:fs|write', (a) => {
    const h = file(a.rid);
    const bytes = fromBase64(String(a.data));
    const old = readBytes(h.path);
    const next = new Uint8Array(Math.max(old.length, h.at + bytes.length));
    next.set(old);
    next.set(bytes, h.at);
    doubles.files.set(h.path, next);
    h.at += bytes.length;
    return bytes.length;
  });
  handle('plugin:fs|read', (a) => {
    const h = file(a.rid);
    const part = readBytes(h.path).subarray(h.at, h.at + Number(a.len));
    h.at += part.length;
    return toBase64(part);
  });
  const lineReaders = new Map<number, string[]>();
  handle('plugin:fs|read_text_file_lines', (a) => {
    const rid = nextRid++;
    lineReaders.set(rid, decoder.decode(readBytes(where(a))).split(/\r?\n/));
    return rid;
  });
  handle('plugin:fs|read_text_file_lines_next', (a) => {
    const lines = lineReaders.get(Number(a.rid));
    if (!lines) throw `no open file under the id ${String(a.rid)}`;
    const line = lines.shift();
    if (line === undefined) lineReaders.delete(Number(a.rid));
    return line ?? null;
  });
  handle('plugin:fs|watch', (a) => {
    const rid = nextRid++;
    doubles.watches.set(rid, a.paths as string[]);
    return rid;
  });
  handle('plugin:fs|unwatch', (a) => void doubles.watches.delete(Number(a.rid)));
  handle('plugin:resources|close', (a) => {
    if (lineReaders.delete(Number(a.rid))) return;
    if (!handles.delete(Number(a.rid))) throw `no resource is open under the id ${String(a.rid)}`;
  });

  // Stores: saved after every change, as the program does by default.
  const store = (rid: unknown) => {
    const h = handles.get(Number(rid));
    if (!h || h.kind !== 'store') throw `no store is loaded under the id ${String(rid)}`;
    const data = loaded.get(h.name)!;
    return { data, save: () => void doubles.stores.set(h.name, structuredClone(data)) };
  };
  handle('plugin:store|load', (a) => {
    const name = String(a.path);
    if (name.includes('/') || name === '..' || name === '.' || name === '')
      throw 'invalid args `path` for command `plugin:store|load`: a store is named by a plain file name, not a path';
    for (const [rid, h] of handles) if (h.kind === 'store' && h.name === name) return rid;
    const defaults = ((a.options as { defaults?: object } | undefined)?.defaults ?? {}) as Record<string, unknown>;
    loaded.set(name, { ...defaults, ...structuredClone(doubles.stores.get(name) ?? {}) });
    const rid = nextRid++;
    handles.set(rid, { kind: 'store', name });
    return rid;
  });
  handle('plugin:store|get_store', (a) => {
    for (const [rid, h] of handles) if (h.kind === 'store' && h.name === a.path) return rid;
    return null;
  });
  handle('plugin:store|set', (a) => {
    const s = store(a.rid);
    s.data[String(a.key)] = a.value;
    s.save();
  });
  handle('plugin:store|get', (a) => {
    const { data } = store(a.rid);
    const key = String(a.key);
    return key in data ? [data[key], true] : [null, false];
  });
  handle('plugin:store|has', (a) => String(a.key) in store(a.rid).data);
  handle('plugin:store|delete', (a) => {
    const s = store(a.rid);
    const had = String(a.key) in s.data;
    delete s.data[String(a.key)];
    s.save();
    return had;
  });
  handle('plugin:store|clear', (a) => {
    const s = store(a.rid);
    for (const key of Object.keys(s.data)) delete s.data[key];
    s.save();
  });
  handle('plugin:store|keys', (a) => Object.keys(store(a.rid).data));
  handle('plugin:store|values', (a) => Object.values(store(a.rid).data));
  handle('plugin:store|entries', (a) => Object.entries(store(a.rid).data));
  handle('plugin:store|length', (a) => Object.keys(store(a.rid).data).length);
  handle('plugin:store|save', (a) => store(a.rid).save());

  // HTTP.
  handle('plugin:http|fetch', (a) => {
    const rid = nextRid++;
    const request: FakeHttpRequest = {
      url: String(a.url),
      method: String(a.method),
      headers: (a.headers as [string, string][]).filter(([n]) => n.toLowerCase() !== 'origin').concat([['Origin', '']]),
      body: typeof a.body === 'string' ? fromBase64(a.body) : null,
      proxy: a.proxy,
    };
    pendingHttp.set(rid, { request });
    return rid;
  });
  handle('plugin:http|fetch_send', async (a) => {
    const rid = Number(a.rid);
    const pending = pendingHttp.get(rid);
    if (!pending) throw 'Request cancelled';
    doubles.http.requests.push(pending.request);
    const answer = await httpHandler(pending.request);
    if (answer.error) throw answer.error;
    if (answer.hang) return new Promise((_, reject) => (pending.reject = reject));
    const body = typeof answer.body === 'string' ? encoder.encode(answer.body) : (answer.body ?? new Uint8Array());
    // Served in pieces, as the program streams it.
    const pieces: Uint8Array[] = [];
    for (let i = 0; i < body.length; i += 4) pieces.push(body.subarray(i, i + 4));
    bodies.set(rid, pieces);
    const status = answer.status ?? 200;
    return { status, statusText: answer.statusText ?? '', url: pending.request.url, headers: answer.headers ?? [], rid };
  });
  handle('plugin:http|fetch_read_body', (a) => {
    const pieces = bodies.get(Number(a.rid));
    if (!pieces) throw `no response body under the id ${String(a.rid)}`;
    const next = pieces.shift();
    if (next === undefined) bodies.delete(Number(a.rid));
    return next === undefined ? null : toBase64(next);
  });
  for (const command of ['fetch_cancel', 'fetch_cancel_body']) {
    handle(`plugin:http|${command}`, (a) => {
      const rid = Number(a.rid);
      doubles.http.cancelled.push(rid);
      pendingHttp.get(rid)?.reject?.('Request cancelled');
      pendingHttp.delete(rid);
      bodies.delete(rid);
    });
  }

  // Dialogs.
  handle('plugin:dialog|open', (a) => {
    doubles.dialogs.shown.push({ command: 'open', args: a });
    return doubles.dialogs.open.shift() ?? null;
  });
  handle('plugin:dialog|save', (a) => {
    doubles.dialogs.shown.push({ command: 'save', args: a });
    return doubles.dialogs.save.shift() ?? null;
  });
  handle('plugin:dialog|message', (a) => {
    doubles.dialogs.shown.push({ command: 'message', args: a });
    return doubles.dialogs.messageAnswer ?? (a.buttons === 'YesNo' ? 'Yes' : 'Ok');
  });

  // The rest.
  handle('plugin:path|resolve_directory', (a) => {
    const folder = doubles.folders[a.directory as BaseDirectory];
    if (!folder) throw `invalid args \`directory\` for command \`plugin:path|resolve_directory\`: unknown folder ${String(a.directory)}`;
    return a.path ? normal(`${folder}/${String(a.path)}`) : folder;
  });
  handle('plugin:path|join', (a) => normal((a.paths as string[]).filter(Boolean).join('/')) || '.');
  handle('plugin:opener|open_url', (a) => void doubles.opened.push(String(a.url)));
  handle('plugin:opener|open_path', (a) => void doubles.opened.push(String(a.path)));
  handle('plugin:log|log', (a) =>
    void doubles.logs.push({ level: Number(a.level), message: String(a.message), ...(a.location ? { location: String(a.location) } : {}) }));
  handle('plugin:notification|is_permission_granted', () => true);
  handle('plugin:notification|request_permission', () => 'granted');
  handle('plugin:notification|notify', (a) => void doubles.notifications.push(a.options as { title: string }));
  handle('plugin:autostart|is_enabled', () => doubles.autostart);
  handle('plugin:autostart|enable', () => void (doubles.autostart = true));
  handle('plugin:autostart|disable', () => void (doubles.autostart = false));
  handle('plugin:deep-link|get_current', () => doubles.deepLinks);
  handle('plugin:process|exit', (a) => void doubles.exits.push(Number(a.code ?? 0)));
  handle('plugin:process|restart', () => void (doubles.restarts += 1));
  handle('plugin:app|version', () => '15.44.25');
  handle('plugin:app|name', () => 'Corvanta');
  handle('plugin:os|hostname', () => 'test-host');
  handle('plugin:os|platform', () => 'linux');
  handle('plugin:os|version', () => '12');
  handle('plugin:os|arch', () => 'x86_64');
  handle('plugin:os|locale', () => 'en-US');
  // The application's own updates, as the program answers them.
  const updater = doubles.updater;
  const offered = new Map<number, string>();
  const after = (ms?: number) => (ms ? new Promise<void>((resolve) => setTimeout(resolve, ms)) : Promise.resolve());
  const failing = (key: keyof UpdaterDouble['errors']) => {
    const text = updater.errors[key];
    if (text === undefined) return;
    delete updater.errors[key];
    throw text;
  };
  const version = (a: Args) => {
    const v = offered.get(Number(a.rid));
    if (!v) throw `no update under the id ${String(a.rid)}`;
    return v;
  };
  const download = async (a: Args) => {
    const v = version(a);
    await after(updater.delays.download);
    failing('download');
    const name = String(a.onEvent);
    bridge.emit(name, { event: 'Started', data: { contentLength: updater.chunks.reduce((x, y) => x + y, 0) } });
    for (const chunkLength of updater.chunks) bridge.emit(name, { event: 'Progress', data: { chunkLength } });
    updater.downloaded.push(v);
    bridge.emit(name, { event: 'Finished' });
  };
  const install = (a: Args) => {
    const v = version(a);
    failing('install');
    if (!updater.downloaded.includes(v)) throw `version ${v} has not been downloaded and verified`;
    updater.installed.push(v);
  };
  handle('plugin:updater|check', async () => {
    updater.checks += 1;
    await after(updater.delays.check);
    failing('check');
    if (!updater.offer) return null;
    const rid = nextRid++;
    offered.set(rid, updater.offer.version);
    const { version: v, body = null, date = null } = updater.offer;
    return { rid, currentVersion: '15.44.25', version: v, body, date, rawJson: { version: v, notes: body, pub_date: date } };
  });
  handle('plugin:updater|download', download);
  handle('plugin:updater|install', install);
  handle('plugin:updater|download_and_install', async (a) => {
    failing('downloadAndInstall');
    await download(a);
    install(a);
  });

  let listener = 1;
  handle('plugin:event|listen', () => listener++);
  handle('plugin:event|unlisten', () => null);
  handle('plugin:event|emit', (a) => bridge.emit(String(a.event), a.payload));

  return doubles;
}
