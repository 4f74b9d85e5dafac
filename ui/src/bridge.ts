// The web interface's road to the desktop program: `invoke` calls a native command by name with
// an object of arguments and settles with its answer or its rejection value (a text); `listen`
// receives the events that the program emits.
//
// The program answers only the page's own top frame. Requests travel as DOM events on
// `document`; the program's bridge script, which lives in a world of its own that the page's
// scripts cannot reach, carries them to the native side and dispatches the replies and events.

import type { CommandArgs, CommandName, CommandResult } from './commands';

export const INVOKE_EVENT = 'corvanta:invoke';
export const REPLY_EVENT = 'corvanta:reply';
export const NATIVE_EVENT = 'corvanta:event';

export type Unlisten = () => void;
export type EventHandler<T = unknown> = (payload: T) => void;

/** How calls and events travel; the program's DOM bridge by default, a double in tests. */
export interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten;
}

interface Reply {
  id: number;
  result: { ok?: unknown; err?: unknown };
}

/** The transport of the desktop program: requests and replies as DOM events on `document`. */
export function createDomTransport(target: Document = document): Transport {
  let nextId = 1;
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();

  target.addEventListener(REPLY_EVENT, (event) => {
    const reply = parseDetail<Reply>(event);
    if (!reply || typeof reply.id !== 'number') return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.result && 'ok' in reply.result) call.resolve(reply.result.ok ?? null);
    else call.reject(reply.result?.err ?? 'malformed reply from the desktop program');
  });

  return {
    invoke(command, args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        target.dispatchEvent(new CustomEvent(INVOKE_EVENT, { detail: JSON.stringify({ id, cmd: command, args }) }));
      });
    },
    listen(name, handler) {
      const onEvent = (event: Event) => {
        const message = parseDetail<{ event: string; payload: unknown }>(event);
        if (message && message.event === name) handler(message.payload ?? null);
      };
      target.addEventListener(NATIVE_EVENT, onEvent);
      return () => target.removeEventListener(NATIVE_EVENT, onEvent);
    },
  };
}

function parseDetail<T>(event: Event): T | undefined {
  const detail = (event as CustomEvent<unknown>).detail;
  if (typeof detail !== 'string') return undefined;
  try {
    return JSON.parse(detail) as T;
  } catch {
    return undefined;
  }
}

let transport: Transport | undefined;

function current(): Transport {
  transport ??= createDomTransport();
  return transport;
}

/** Replaces the transport (tests); answers the previous one. */
export function setTransport(next: Transport | undefined): Transport | undefined {
  const previous = transport;
  transport = next;
  return previous;
}

/** Calls one of the program's own commands. */
export function invoke<K extends CommandName>(
  command: K,
  ...args: Partial<CommandArgs<K>> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>]
): Promise<CommandResult<K>>;
/** Calls a shell or plugin command by its key (`plugin:<plugin>|<command>`). */
export function invoke<T = unknown>(command: `plugin:${string}`, args?: Record<string, unknown>): Promise<T>;
export function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  return current().invoke(command, args ?? {});
}

/** Receives one event of the program until the answered function is called. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  return current().listen(event, handler as EventHandler);
}
