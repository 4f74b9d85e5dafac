// The key-event audit: the native side records what each preparation of the encryption key did;
// the interface drains that list at start and on every `encryption-key-events-recorded` event
// and writes each entry to the log.
import { invoke } from '../bridge';
import { listen } from '../plugins/event';
import type { Unlisten } from '../bridge';
import type { Logger } from './logger';

export const KEY_EVENTS_RECORDED = 'encryption-key-events-recorded';
const LINE = 'Encryption key at startup';
const EVENT = 'desktop_encryption_key';

const kindOf = (failure: unknown) => (failure instanceof Error ? failure.name : typeof failure === 'string' ? 'Error' : typeof failure);

export async function drainKeyEvents(log: Pick<Logger, 'info' | 'warn'>): Promise<void> {
  try {
    const events = await invoke('take_key_events');
    for (const { action, outcome, reason } of events) {
      const context = { event: EVENT, action, outcome, reason };
      if (outcome === 'failed') log.warn(LINE, context);
      else log.info(LINE, context);
    }
  } catch (failure) {
    log.warn(LINE, { event: EVENT, error: { kind: kindOf(failure) } });
  }
}

/** Listens to the event, then drains once; answers the function that stops listening. */
export async function startKeyEventAudit(log: Pick<Logger, 'info' | 'warn'>): Promise<Unlisten> {
  let stop: Unlisten = () => undefined;
  try {
    stop = await listen(KEY_EVENTS_RECORDED, () => void drainKeyEvents(log));
  } catch (failure) {
    log.warn(LINE, { event: EVENT, error: { kind: kindOf(failure) } });
  }
  await drainKeyEvents(log);
  return stop;
}
