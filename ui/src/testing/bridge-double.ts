// A stand-in for the desktop program in tests: answers `invoke` from handlers the test gives,
// records every call, and emits events to the page's listeners.

import { setTransport, type EventHandler, type Transport } from '../bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface BridgeDouble {
  /** Answers `command` with the handler's value; a handler that throws rejects with what it threw. */
  handle(command: string, handler: Handler): void;
  /** Sends an event to the listeners of the page. */
  emit(event: string, payload?: unknown): void;
  readonly calls: readonly Call[];
  /** Puts the real transport back. */
  restore(): void;
}

export function installBridgeDouble(): BridgeDouble {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<string, Set<EventHandler>>();
  const calls: Call[] = [];

  const transport: Transport = {
    async invoke(command, args) {
      calls.push({ command, args });
      const handler = handlers.get(command);
      if (!handler) throw `Command ${command} not found`;
      return (await handler(args)) ?? null;
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  const previous = setTransport(transport);

  return {
    handle: (command, handler) => void handlers.set(command, handler),
    emit: (event, payload = null) => listeners.get(event)?.forEach((h) => h(payload)),
    calls,
    restore: () => void setTransport(previous),
  };
}
