import { describe, expect, it } from 'vitest';
import { datasetIdentifier, identifierProblem, NAME_LEAVES_NO_ROOM, NAME_WITHOUT_LETTERS } from './identifier';

const user = (length: number) => 'u'.repeat(length);

describe('dataset identifier', () => {
  it.each([
    ['pod name and name', { podName: 'desktop-3f2a', name: 'My Scans 2024', username: 'ann' }, 'desktop-3f2a-my-scans-2024'],
    ['no pod name (remote)', { name: 'My Scans 2024', username: 'ann' }, 'my-scans-2024'],
    ['runs of other characters collapse', { podName: 'desktop-ab12', name: '  Ünïcode -- data__set!! ', username: 'ann' }, 'desktop-ab12-n-code-data-set'],
    ['cut to 70 less the user name and its slash', { name: 'a'.repeat(80), username: user(9) }, 'a'.repeat(60)],
    ['a trailing hyphen left by the cut goes', { name: `${'a'.repeat(59)} bcd`, username: user(9) }, 'a'.repeat(59)],
    ['no user name: 70', { name: 'b'.repeat(80) }, 'b'.repeat(70)],
  ])('%s', (_what, parts: { podName?: string; name: string; username?: string }, identifier) => {
    expect(datasetIdentifier(parts)).toBe(identifier);
    expect(`${parts.username ?? ''}/${identifier}`.length).toBeLessThanOrEqual(71);
  });

  it.each([
    ['a name of letters', { podName: 'desktop-ab12', name: 'Sales', username: 'ann' }, undefined],
    ['a name without letters or digits', { podName: 'desktop-ab12', name: '!!! ---', username: 'ann' }, NAME_WITHOUT_LETTERS],
    ['the same without a pod name', { name: '***', username: 'ann' }, NAME_WITHOUT_LETTERS],
    ['a user name of 69 characters', { name: 'Sales', username: user(69) }, NAME_LEAVES_NO_ROOM],
    ['a user name of 75 characters', { name: 'Sales', username: user(75) }, NAME_LEAVES_NO_ROOM],
    ['a user name that leaves only the pod name', { podName: 'desktop-ab12', name: 'Sales', username: user(57) }, NAME_LEAVES_NO_ROOM],
    ['one character of the name still fits', { podName: 'desktop-ab12', name: 'Sales', username: user(55) }, undefined],
    ['a user name of 68 without a pod name', { name: 'Sales', username: user(68) }, undefined],
  ])('%s', (_what, parts, problem) => {
    expect(identifierProblem(parts)).toBe(problem);
  });
});
