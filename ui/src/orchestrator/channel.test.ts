// @vitest-environment node
// The channel against a real Socket.IO server on loopback, alone and under the connection status.
import { createServer, type Server as HttpServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it } from 'vitest';
import { Server, type Socket as ServerSocket } from 'socket.io';
import { createOrchestratorChannel, type SocketChannel } from './channel';
import { OrchestratorStatus, type StatusDeps } from './connectionStatus';

interface TestServer {
  url: string;
  io: Server;
  received: { event: string; args: unknown[] }[];
  sockets: ServerSocket[];
  close(): Promise<void>;
}

const cleanups: (() => Promise<void> | void)[] = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

async function startServer(setup: (io: Server, server: TestServer) => void = () => undefined): Promise<TestServer> {
  const http: HttpServer = createServer();
  const io = new Server(http);
  const server: TestServer = {
    url: '',
    io,
    received: [],
    sockets: [],
    close: () => new Promise((resolve) => void io.close(() => resolve())),
  };
  io.on('connection', (socket) => {
    server.sockets.push(socket);
    socket.onAny((event: string, ...args: unknown[]) => void server.received.push({ event, args }));
  });
  setup(io, server);
  await new Promise<void>((resolve) => http.listen(0, '127.0.0.1', resolve));
  server.url = `http://127.0.0.1:${(http.address() as AddressInfo).port}`;
  cleanups.push(() => server.close());
  return server;
}

function channelFor(url: string, options = {}): SocketChannel {
  const channel = createOrchestratorChannel(url, { autoConnect: false, ...options });
  cleanups.push(() => channel.close());
  return channel;
}

const next = (channel: SocketChannel, event: string) =>
  new Promise<unknown[]>((resolve) => {
    const remove = channel.addListener(event, (...args) => {
      remove();
      resolve(args);
    });
  });

const until = async (check: () => boolean) => {
  while (!check()) await new Promise((resolve) => setTimeout(resolve, 5));
};

describe('the channel over a real server', () => {
  it('holds only one "metadata" while down, fails other events, and sends them only to a verified peer', async () => {
    const server = await startServer();
    const channel = channelFor(server.url);
    expect(channel.emit('metadata')).toBe(true);
    expect(channel.emit('metadata')).toBe(true);
    expect(channel.emit('modeller', { access_token: 'secret' })).toBe(false);
    const connected = next(channel, 'connect');
    channel.socket.connect();
    await connected;
    await until(() => server.received.length > 0);
    expect(channel.emit('modeller', { access_token: 'secret' })).toBe(false);
    channel.markVerified();
    expect(channel.isVerified()).toBe(true);
    expect(channel.emit('modeller', { run: 1 })).toBe(true);
    await until(() => server.received.length >= 2);
    expect(server.received).toEqual([
      { event: 'metadata', args: [] },
      { event: 'modeller', args: [{ run: 1 }] },
    ]);

    // A disconnection drops the mark; the next peer has to prove itself again.
    const gone = next(channel, 'disconnect');
    server.sockets[0]!.disconnect(true);
    await gone;
    expect(channel.isVerified()).toBe(false);
    expect(channel.emit('modeller', { run: 2 })).toBe(false);
  });

  it('reaches the server over polling and upgrades to WebSocket', async () => {
    const server = await startServer();
    const channel = channelFor(server.url);
    let first: string | undefined;
    channel.socket.io.on('open', () => (first = channel.socket.io.engine.transport.name));
    const connected = next(channel, 'connect');
    channel.socket.connect();
    await connected;
    await until(() => channel.socket.io.engine.transport.name === 'websocket');
    expect(first).toBe('polling');
  });

  it('a handler added twice is one registration, and removing it leaves the others', async () => {
    const server = await startServer((io) => io.on('connection', (s) => s.emit('pod/init', 1)));
    const channel = channelFor(server.url);
    const seen: string[] = [];
    const a = () => void seen.push('a');
    const b = () => void seen.push('b');
    const removeA = channel.addListener('pod/init', a);
    channel.addListener('pod/init', a);
    channel.addListener('pod/init', b);
    removeA();
    expect(channel.hasListeners('pod/init')).toBe(true);
    const delivered = next(channel, 'pod/init');
    channel.socket.connect();
    await delivered;
    expect(seen).toEqual(['b']);
  });
});

describe('the connection status over a real server', () => {
  function statusOn(channel: SocketChannel, lines: string[]) {
    const log = (line: string) => void lines.push(line);
    const deps: StatusDeps = {
      channel,
      expectedUuid: async () => 'ours',
      readSupervisor: async () => ({ state: { status: 'unmanaged' }, attempts: 0, lastExit: null }),
      onSupervisorEvent: () => () => undefined,
      probeReadiness: async () => ({ status: 'starting' }),
      getHealth: () => Promise.reject(new Error('not used')),
      setLoggerIdentity: () => undefined,
      appLog: { debug: log, info: log, warn: log, error: log },
      logger: { info: () => undefined, warn: () => undefined },
      notices: { problemReport: () => 'p', info: () => 'i', success: () => 's', warning: () => 'w', remove: () => undefined },
      installationUuid: () => undefined,
      storage: { getItem: () => null, setItem: () => undefined },
      now: () => Date.now(),
    };
    const status = new OrchestratorStatus(deps);
    cleanups.push(() => status.stop());
    return status;
  }

  it('an orchestrator that announces another id never connects, and the channel stays up', async () => {
    const server = await startServer((io) => io.on('connection', (s) => s.on('metadata', () => s.emit('orchestrator_metadata', { orchestrator_uuid: 'theirs' }))));
    const channel = channelFor(server.url);
    const lines: string[] = [];
    const status = statusOn(channel, lines);
    status.start();
    channel.socket.connect();
    await until(() => lines.some((l) => l.includes('older than the app')));
    expect(lines).toContain('Connected to an orchestrator that is older than the app (Expected ours but found theirs).');
    expect(status.getSnapshot().orchestratorConnected).toBe(false);
    expect(channel.socket.connected).toBe(true);
    expect(channel.emit('modeller', { access_token: 'secret' })).toBe(false);
    expect(server.received.map((r) => r.event)).toEqual(['metadata']);
  });

  it('a refused connection leaves the client inactive; the status reconnects by hand and then connects', async () => {
    let refusals = 1;
    const server = await startServer((io) => {
      io.use((_socket, next) => (refusals-- > 0 ? next(new Error('not now')) : next()));
      io.on('connection', (s) => s.on('metadata', () => s.emit('orchestrator_metadata', { orchestrator_uuid: 'ours' })));
    });
    const channel = channelFor(server.url);
    const lines: string[] = [];
    const status = statusOn(channel, lines);
    status.start();
    channel.socket.connect();
    await until(() => status.getSnapshot().orchestratorConnected);
    expect(lines).toContain("Can't connect to the orchestrator: not now - Manually reconnecting... (Attempt 1)");
    expect(lines).toContain('Found orchestrator (ours) started by this run of the app, or development server');
    expect(channel.isVerified()).toBe(true);
    expect(status.getSnapshot().disconnectRetryCount).toBe(0);
  });
});
