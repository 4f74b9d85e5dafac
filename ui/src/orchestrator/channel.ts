// The interface's one Socket.IO channel to the orchestrator, over `socket.io-client` with the
// client's usual behaviour spelled out: opened at once, long polling first and then the upgrade to
// WebSocket, 20 s for each connection attempt, reconnecting without end after 1 s doubling up to
// 5 s, each wait varied by up to half.
//
// Two rules keep what is meant for this application's orchestrator away from any other peer that
// happens to answer on the port:
// - while the channel is down only "metadata" (the identity question) is held, once, and sent as
//   soon as it is up; every other event fails at once;
// - while up, events other than "metadata" are sent only after the peer passed the identity
//   check (`markVerified`); the mark is dropped on every disconnection.
import { io, type ManagerOptions, type Socket, type SocketOptions } from 'socket.io-client';
import { OrchestratorSocketEvent, type ChannelHandler, type OrchestratorChannel } from './connectionContext';

export type SocketChannelOptions = Partial<ManagerOptions & SocketOptions>;

export const CHANNEL_DEFAULTS: SocketChannelOptions = {
  path: '/socket.io',
  autoConnect: true,
  transports: ['polling', 'websocket'],
  upgrade: true,
  timeout: 20_000,
  reconnection: true,
  reconnectionAttempts: Infinity,
  reconnectionDelay: 1_000,
  reconnectionDelayMax: 5_000,
  randomizationFactor: 0.5,
};

export interface SocketChannel extends OrchestratorChannel {
  /** Marks the current connection's peer as this application's orchestrator. */
  markVerified(): void;
  /** Closes the channel for good (tests; the page's channel lives as long as the page). */
  close(): void;
  /** The underlying client (tests). */
  readonly socket: Socket;
}

export function createOrchestratorChannel(url: string, options: SocketChannelOptions = {}): SocketChannel {
  const socket = io(url, { ...CHANNEL_DEFAULTS, ...options });
  let verified = false;
  let metadataHeld = false;
  // Handlers by event and the wrapper registered with the client for each.
  const registered = new Map<string, Map<ChannelHandler, ChannelHandler>>();

  const sendMetadata = () => {
    metadataHeld = false;
    socket.emit(OrchestratorSocketEvent.Metadata);
  };
  socket.on('connect', () => {
    verified = false;
    // After the connect handlers ran: one of them may ask the identity question itself.
    queueMicrotask(() => {
      if (metadataHeld && socket.connected) sendMetadata();
    });
  });
  socket.on('disconnect', () => {
    verified = false;
  });

  return {
    socket,
    addListener(event, handler) {
      let handlers = registered.get(event);
      if (!handlers) registered.set(event, (handlers = new Map()));
      if (handlers.has(handler)) return () => undefined;
      // Each handler gets its own wrapper, so the same function added twice is one registration
      // and removing one handler leaves the others.
      const wrapper: ChannelHandler = (...args) => handler(...args);
      handlers.set(handler, wrapper);
      socket.on(event, wrapper);
      return () => {
        if (handlers.get(handler) !== wrapper) return;
        handlers.delete(handler);
        socket.off(event, wrapper);
      };
    },
    emit(event, ...args) {
      if (event === OrchestratorSocketEvent.Metadata) {
        if (socket.connected) sendMetadata();
        else metadataHeld = true;
        return true;
      }
      if (!socket.connected || !verified) return false;
      socket.emit(event, ...args);
      return true;
    },
    hasListeners: (event) => (registered.get(event)?.size ?? 0) > 0,
    isActive: () => socket.active,
    connect() {
      if (!socket.active) socket.connect();
    },
    isVerified: () => verified && socket.connected,
    markVerified() {
      if (socket.connected) verified = true;
    },
    close() {
      socket.close();
    },
  };
}

type PageChannel = OrchestratorChannel & { markVerified?(): void };
let pageChannel: { url: string | undefined; channel: PageChannel } | undefined;

/** The page's one channel, created on first use for the configured address. */
export function orchestratorChannel(url: string): PageChannel {
  if (!pageChannel || (pageChannel.url !== undefined && pageChannel.url !== url)) {
    (pageChannel?.channel as SocketChannel | undefined)?.close?.();
    pageChannel = { url, channel: createOrchestratorChannel(url) };
  }
  return pageChannel.channel;
}

/** Puts `channel` in place of the page's own until called again (tests; undefined: the real one). */
export function setPageChannel(channel: PageChannel | undefined): void {
  pageChannel = channel ? { url: undefined, channel } : undefined;
}
