// The end-to-end build with doubles (`npm run build:e2e`, into dist-e2e/): the bridge is the
// plugin double, and a browser test scripts it from the page.
//
// Before the page's scripts run (Playwright's addInitScript), a test may set
//   window.__corvantaE2E = { commands: { get_proxy_config: { ok: {...} }, show_window: { err: 'no' } },
//                            webSettings: { hubUrl: 'http://127.0.0.1:4010' }, deepLinks: ['corvanta-app://...'],
//                            http: 'forward' };
// Once the page runs, window.__corvantaDouble answers, emits and reports (see E2EDouble).

import { installPluginDoubles, type FakeHttpAnswer, type FakeHttpRequest, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import type { WebSettings } from '../config/webSettings';
import { TEST_MASTER_KEY } from './fixtures';

export interface E2EScript {
  /** Answers of the program's own commands (and of plugin commands, by their key). */
  commands?: Record<string, { ok?: unknown; err?: string }>;
  /** Laid over the served web-settings.json. */
  webSettings?: Partial<WebSettings>;
  /** The links the application was "started with". */
  deepLinks?: string[];
  /** 'forward': HTTP plugin requests go to the real network through the browser's fetch. */
  http?: 'double' | 'forward';
}

export interface E2EDouble {
  answer(command: string, value: unknown): void;
  reject(command: string, text: string): void;
  handle(command: string, handler: (args: Record<string, unknown>) => unknown): void;
  emit(event: string, payload?: unknown): void;
  /** A second launch of the program with these links. */
  openLinks(...urls: string[]): void;
  /** Answers HTTP plugin requests (when not forwarding). */
  httpAnswer(handler: (request: FakeHttpRequest) => FakeHttpAnswer | Promise<FakeHttpAnswer>): void;
  /** Every command the page invoked, in order (JSON-safe copies). */
  calls(): { command: string; args: Record<string, unknown> }[];
  /** Lines the page wrote to the application log. */
  logs(): { level: number; message: string; location?: string }[];
  httpRequests(): { url: string; method: string; headers: [string, string][]; body: string | null }[];
  readonly restarts: number;
  readonly opened: string[];
  readonly doubles: PluginDoubles;
}

declare global {
  interface Window {
    __corvantaE2E?: E2EScript;
    __corvantaDouble?: E2EDouble;
  }
}

const DEFAULT_COMMANDS: Record<string, unknown> = {
  show_window: null,
  get_proxy_config: { proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null },
  set_proxy_config: null,
  get_orchestrator_uuid: { uuid: '00000000-0000-4000-8000-000000000001' },
  take_key_events: [],
  set_cache_encryption_flag: null,
  set_orchestrator_background_updates: null,
  get_encryption_key: TEST_MASTER_KEY,
  ensure_encryption_key: null,
  start_local_oauth_server: 29208,
  stop_local_oauth_server: null,
  set_auto_launch_if_first_launch: false,
  is_auto_update_disabled_command: false,
  prepare_log_file_upload: 0,
  upload_log_file: null,
  get_gpu_data: { gpuCount: 0, gpus: [] },
  load_orchestrator_config_file_and_proxy: {},
  update_config_and_relaunch_orchestrator: null,
  get_orchestrator_supervisor_state: { state: { status: 'running', pid: 4242 }, attempts: 0, lastExit: null },
};

async function forward(request: FakeHttpRequest): Promise<FakeHttpAnswer> {
  const headers = request.headers.filter(([name]) => !['origin', 'user-agent'].includes(name.toLowerCase()));
  const response = await window.fetch(request.url, {
    method: request.method,
    headers,
    body: request.body ? (request.body as BodyInit) : undefined,
  });
  return {
    status: response.status,
    statusText: response.statusText,
    headers: [...response.headers.entries()],
    body: new Uint8Array(await response.arrayBuffer()),
  };
}

export function installE2EDouble(): E2EDouble {
  const script = window.__corvantaE2E ?? {};
  const doubles = installPluginDoubles();
  const { bridge } = doubles;
  const answer = (command: string, value: unknown) => bridge.handle(command, () => structuredClone(value));
  const reject = (command: string, text: string) =>
    bridge.handle(command, () => {
      throw text;
    });

  for (const [command, value] of Object.entries(DEFAULT_COMMANDS)) answer(command, value);
  for (const [command, result] of Object.entries(script.commands ?? {})) {
    if (result.err !== undefined) reject(command, result.err);
    else answer(command, result.ok ?? null);
  }
  doubles.deepLinks = script.deepLinks ?? null;

  // Unscripted, the platform is healthy and every other request is unknown.
  doubles.http.answer((request) => {
    const path = new URL(request.url).pathname;
    if (path === '/api/health' || path.endsWith('/releases.json')) return { status: 200, headers: [['content-type', 'application/json']], body: '{}' };
    return { status: 404, body: '' };
  });
  if (script.http === 'forward') doubles.http.answer(forward);

  const decoder = new TextDecoder();
  const double: E2EDouble = {
    answer,
    reject,
    handle: (command, handler) => bridge.handle(command, handler),
    emit: (event, payload) => bridge.emit(event, payload),
    openLinks: (...urls) => doubles.openLinks(...urls),
    httpAnswer: (handler) => doubles.http.answer(handler),
    calls: () => JSON.parse(JSON.stringify(bridge.calls)),
    logs: () => doubles.logs.map((l) => ({ ...l })),
    httpRequests: () =>
      doubles.http.requests.map((r) => ({
        url: r.url,
        method: r.method,
        headers: r.headers,
        body: r.body ? decoder.decode(r.body) : null,
      })),
    get restarts() {
      return doubles.restarts;
    },
    get opened() {
      return [...doubles.opened];
    },
    doubles,
  };
  window.__corvantaDouble = double;
  return double;
}

/** The e2e build's settings: the served file with the test's overrides laid over it. */
export function e2eSettingsOverrides(): Partial<WebSettings> {
  return window.__corvantaE2E?.webSettings ?? {};
}
