// A scriptable stand-in for the orchestrator channel, for unit tests of anything that listens to
// or emits on it. `deliver` plays an event from the orchestrator; `request` plays an event the
// orchestrator sends with an acknowledgement and answers what the handler acknowledged;
// `emitted` records what the interface sent.
import type { ChannelHandler, OrchestratorChannel } from '../orchestrator/connectionContext';

export interface ChannelDouble extends OrchestratorChannel {
  emitted: { event: string; args: unknown[] }[];
  /** Calls every handler of `event` with `args`. */
  deliver(event: string, ...args: unknown[]): void;
  /** Calls every handler of `event` with `args` and an ack; settles with the first ack's value. */
  request(event: string, ...args: unknown[]): Promise<unknown>;
  /** Verified and active (true by default); while false, emits other than "metadata" fail. */
  setVerified(verified: boolean): void;
  setActive(active: boolean): void;
  /** What the connection provider calls on an accepted identity. */
  markVerified(): void;
  connectCalls: number;
}

export function createChannelDouble(): ChannelDouble {
  const handlers = new Map<string, Set<ChannelHandler>>();
  let verified = true;
  let active = true;
  const double: ChannelDouble = {
    emitted: [],
    connectCalls: 0,
    addListener(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)?.delete(handler);
    },
    emit(event, ...args) {
      if (!verified && event !== 'metadata') return false;
      double.emitted.push({ event, args });
      return true;
    },
    hasListeners: (event) => (handlers.get(event)?.size ?? 0) > 0,
    isActive: () => active,
    connect() {
      double.connectCalls += 1;
    },
    isVerified: () => verified,
    deliver(event, ...args) {
      for (const handler of [...(handlers.get(event) ?? [])]) handler(...args);
    },
    request(event, ...args) {
      return new Promise((resolve) => {
        let answered = false;
        const ack = (value: unknown) => {
          if (!answered) resolve(value);
          answered = true;
        };
        for (const handler of [...(handlers.get(event) ?? [])]) handler(...args, ack);
      });
    },
    setVerified(value) {
      verified = value;
    },
    markVerified() {
      verified = true;
    },
    setActive(value) {
      active = value;
    },
  };
  return double;
}
