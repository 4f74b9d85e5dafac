import { describe, expect, it } from 'vitest';
import { COLLABORATION_MODES, type CollaborationModeValue } from '../projects';
import {
  collaboratorColumns,
  inviteOutcome,
  isOwnerOnlyMode,
  joinedNames,
  MUST_JOIN_TOOLTIP,
  OWN_DATASETS_TOOLTIP,
  OWNER_ONLY_TOOLTIP,
  runTasksCell,
  userNameTooltip,
  type RunTasksCell,
} from './permissions';

const listsOf = (mode: CollaborationModeValue) => ({ runTasks: COLLABORATION_MODES[mode].rolesCanRunTasks, runOnOwnPods: COLLABORATION_MODES[mode].rolesCanRunTasksOnOwnPods });

const TIPS: Record<string, string> = { [OWNER_ONLY_TOOLTIP]: 'owner-only', [MUST_JOIN_TOOLTIP]: 'must-join', [OWN_DATASETS_TOOLTIP]: 'own-only' };
/** A cell as "value[ disabled][ ~tooltip]"; the fixed cell as "fixed ~tooltip". */
const show = (cell: RunTasksCell) =>
  cell.kind === 'fixed' ? `fixed ~${TIPS[cell.tooltip]}` : `${cell.value}${cell.disabled ? ' disabled' : ''}${cell.tooltip ? ` ~${TIPS[cell.tooltip]}` : ''}`;

describe('run-tasks permission over modes × roles', () => {
  const ROLES = ['owner', 'invited', 'joined', 'dataScientist'] as const;
  it.each<[CollaborationModeValue, string[]]>([
    ['datasetOwnersOnly', ['own-datasets disabled', 'own-datasets disabled ~must-join', 'own-datasets disabled ~own-only', 'own-datasets disabled ~own-only']],
    ['projectOwnersAndDataOwners', ['all-datasets disabled', 'own-datasets disabled ~must-join', 'own-datasets disabled ~own-only', 'own-datasets disabled ~own-only']],
    ['projectOwnersOnly', ['all-datasets disabled', 'fixed ~owner-only', 'fixed ~owner-only', 'fixed ~owner-only']],
    ['dataScientist', ['all-datasets disabled', 'own-datasets disabled ~must-join', 'own-datasets', 'all-datasets']],
  ])('%s', (mode, expected) => {
    expect(ROLES.map((role) => show(runTasksCell({ grantee: role, role }, listsOf(mode), false)))).toEqual(expected);
  });

  it('disables every select while a change is saved; a declined user in no list stays disabled', () => {
    const lists = listsOf('dataScientist');
    expect(show(runTasksCell({ grantee: 'j', role: 'joined' }, lists, true))).toBe('own-datasets disabled ~own-only');
    expect(show(runTasksCell({ grantee: 'd', role: 'dataScientist' }, lists, true))).toBe('all-datasets disabled');
    expect(show(runTasksCell({ grantee: 'x', role: 'declined' }, lists, false))).toBe('own-datasets disabled');
  });

  it('counts owner-only only when both lists are exactly the owner', () => {
    expect(isOwnerOnlyMode({ runTasks: ['owner'], runOnOwnPods: ['owner'] })).toBe(true);
    expect(isOwnerOnlyMode({ runTasks: ['owner'], runOnOwnPods: ['owner', 'owner'] })).toBe(false);
    expect(isOwnerOnlyMode({ runTasks: [], runOnOwnPods: [] })).toBe(false);
  });
});

describe('the table around the permissions', () => {
  const users = [{ grantee: 'ada', role: 'owner' }, { grantee: 'bob', role: 'dataScientist' }, { grantee: 'eve', role: 'joined' }];

  it.each([
    ['owner with the flag', true, true, users, ['user', 'role', 'status', 'run-tasks', 'remove']],
    ['owner without the flag', true, false, users, ['user', 'role', 'status', 'remove']],
    ['owner alone', true, true, users.slice(0, 1), ['user', 'role', 'status', 'run-tasks']],
    ['a collaborator', false, true, users, ['user', 'role', 'status']],
  ])('columns for %s', (_name, viewerIsOwner, dataScientistEnabled, list, expected) => {
    expect(collaboratorColumns({ viewerIsOwner, dataScientistEnabled, users: list })).toEqual(expected);
  });

  it('names tooltips only for others and only with the flag', () => {
    const lists = listsOf('dataScientist');
    const tip = (user: (typeof users)[number], dataScientistEnabled = true) => userNameTooltip(user, { signedInUser: 'ada', dataScientistEnabled, lists });
    expect(tip(users[0]!)).toBeUndefined();
    expect(tip(users[1]!)).toBe('This user can run tasks on your linked datasets');
    expect(tip(users[2]!)).toBe('This user cannot run tasks on your linked datasets');
    expect(tip(users[1]!, false)).toBeUndefined();
  });
});

describe('invitations', () => {
  it('three entries, one refused: one message, two invited; a failed request is not taken for an invitation', () => {
    expect(
      inviteOutcome(['bob', 'nobody', 'eve@x.test'], [{ grantee: 'bob' }, { success: false, errorMessage: 'User nobody does not exist' }, { grantee: 'eve@x.test' }]),
    ).toEqual({ errors: ['User nobody does not exist'], invited: ['bob', 'eve@x.test'] });
    expect(inviteOutcome(['bob'], [undefined])).toEqual({ errors: ['There was an error while inviting bob'], invited: [] });
  });

  it.each([
    [['a'], 'a'],
    [['a', 'b'], 'a and b'],
    [['a', 'b', 'c'], 'a, b and c'],
  ])('joins %j as "%s"', (names, text) => {
    expect(joinedNames(names).map((part) => part.before + part.name).join('')).toBe(text);
  });
});
