// The orchestrator supervisor as the interface sees it: its state read on demand, its changes as
// a shell event, and the few questions other parts ask of an event.
import { invoke, listen, type Unlisten } from '../bridge';
import type { SupervisorEvent } from '../commands';

export type { SupervisorEvent } from '../commands';

export const SUPERVISOR_STATE_EVENT = 'ORCHESTRATOR_SUPERVISOR_STATE';
/** The number of relaunch attempts users are told about. */
export const RELAUNCH_ATTEMPTS = 3;

export const getSupervisorEvent = (): Promise<SupervisorEvent> => invoke('get_orchestrator_supervisor_state');

/** Subscribes to the supervisor's changes; answers the removal. */
export const onSupervisorEvent = (handler: (event: unknown) => void): Unlisten => listen(SUPERVISOR_STATE_EVENT, handler);

export function isSupervisorEvent(value: unknown): value is SupervisorEvent {
  if (typeof value !== 'object' || value === null) return false;
  const state = (value as { state?: unknown }).state;
  return typeof state === 'object' && state !== null && typeof (state as { status?: unknown }).status === 'string';
}

export const isRelaunching = (event: SupervisorEvent | undefined): boolean => event?.state.status === 'relaunching';

export const hasStoppedRelaunching = (event: SupervisorEvent | undefined): boolean =>
  event?.state.status === 'stopped' && event.state.relaunchEnabled === true;
