// Events between the page, other windows and the program (`plugin:event|...`).

import { invoke, listen as listenNative, type EventHandler, type Unlisten } from '../bridge';

const EVENT_NAME = /^[A-Za-z0-9\-/:_]+$/;

function checked(event: string): string {
  if (!EVENT_NAME.test(event)) {
    throw new Error('Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.');
  }
  return event;
}

/** Sends an event to every window of the application. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event: checked(event), payload: payload ?? null });
}

/** Sends an event to one window, by its label. */
export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event: checked(event), payload: payload ?? null });
}

/** Receives an event until the answered function is called. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const eventId = await invoke<number>('plugin:event|listen', { event: checked(event), target: { kind: 'Any' } });
  const stop = listenNative<T>(event, handler);
  return () => {
    stop();
    void invoke('plugin:event|unlisten', { event, eventId }).catch(() => undefined);
  };
}

/** Receives the next event of this name once. */
export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let unlisten: Unlisten = () => undefined;
  unlisten = await listen<T>(event, (payload) => {
    unlisten();
    handler(payload);
  });
  return unlisten;
}
