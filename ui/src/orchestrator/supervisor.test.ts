import { describe, expect, it } from 'vitest';
import type { SupervisorEvent } from '../commands';
import { hasStoppedRelaunching, isRelaunching, isSupervisorEvent } from './supervisor';

const event = (state: unknown) => ({ state, attempts: 0, lastExit: null }) as SupervisorEvent;

describe('supervisor events', () => {
  it.each([
    [event({ status: 'running', pid: 1 }), true],
    [{ state: { status: 'unmanaged' } }, true],
    [{ state: { status: 3 } }, false],
    [{ state: 'running' }, false],
    [{ state: null }, false],
    [{ status: 'running' }, false],
    [null, false],
    ['running', false],
  ])('%j is an event: %j', (value, expected) => {
    expect(isSupervisorEvent(value)).toBe(expected);
  });

  it.each([
    [event({ status: 'relaunching', attempt: 1, inSecs: 0, reason: 'crash' }), true, false],
    [event({ status: 'stopped', attempts: 3, relaunchEnabled: true }), false, true],
    [event({ status: 'stopped', attempts: 3, relaunchEnabled: false }), false, false],
    [event({ status: 'stopped', attempts: 3, relaunchEnabled: 'true' }), false, false],
    [undefined, false, false],
  ])('%j: relaunching %j, stopped relaunching %j', (value, relaunching, stopped) => {
    expect(isRelaunching(value)).toBe(relaunching);
    expect(hasStoppedRelaunching(value)).toBe(stopped);
  });
});
