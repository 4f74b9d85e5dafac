// Who may run tasks in a project, as the Collaborators tab shows and changes it: the run-tasks
// permission of each user from the project's two role lists, the cell and tooltips of each row,
// the table's columns, and the invitation answers. Pure: no React.
import { ProjectRole, type ProjectUser } from '../projects';

export type RunTasksValue = 'all-datasets' | 'own-datasets' | 'cannot-run-tasks';

export const RUN_TASKS_LABELS: Record<RunTasksValue, string> = {
  'all-datasets': 'Any dataset',
  'own-datasets': 'Own datasets only',
  'cannot-run-tasks': 'Cannot run tasks',
};

/** The role a choice gives the user; "cannot-run-tasks" is only ever shown. */
export const ROLE_OF_CHOICE: Record<Exclude<RunTasksValue, 'cannot-run-tasks'>, string> = {
  'all-datasets': ProjectRole.DataScientist,
  'own-datasets': ProjectRole.Joined,
};

export interface RoleLists {
  /** `rolesCanRunTasks` (R). */
  runTasks: readonly string[];
  /** `rolesCanRunTasksOnOwnPods` (P). */
  runOnOwnPods: readonly string[];
}

export const roleListsOf = (metadata: { rolesCanRunTasks?: string[]; rolesCanRunTasksOnOwnPods?: string[] } | undefined): RoleLists => ({
  runTasks: metadata?.rolesCanRunTasks ?? [],
  runOnOwnPods: metadata?.rolesCanRunTasksOnOwnPods ?? [],
});

const onlyOwner = (list: readonly string[]) => list.length === 1 && list[0] === ProjectRole.Owned;

/** Only the project's owners run tasks: both lists are exactly [owner]. */
export const isOwnerOnlyMode = (lists: RoleLists) => onlyOwner(lists.runTasks) && onlyOwner(lists.runOnOwnPods);

const isOwnerRole = (role: string | undefined) => role === ProjectRole.Owned;

export function runTasksPermission(role: string | undefined, lists: RoleLists): RunTasksValue {
  if (role !== undefined && lists.runTasks.includes(role)) return 'all-datasets';
  if (isOwnerOnlyMode(lists) && !isOwnerRole(role)) return 'cannot-run-tasks';
  return 'own-datasets';
}

export const OWNER_ONLY_TOOLTIP = 'Project collaboration mode restricts only project owners to run tasks in this project';
export const MUST_JOIN_TOOLTIP = 'This user must join the project before they can run tasks';
export const OWN_DATASETS_TOOLTIP = 'Project collaboration mode restricts collaborators to run on their own datasets only';

export type RunTasksCell =
  | { kind: 'fixed'; value: 'cannot-run-tasks'; tooltip: string }
  | { kind: 'select'; value: RunTasksValue; disabled: boolean; tooltip?: string };

/** The run-tasks cell of a row; `saving` is true while any row's change is being saved. */
export function runTasksCell(user: ProjectUser, lists: RoleLists, saving: boolean): RunTasksCell {
  const role = user.role;
  const owner = isOwnerRole(role);
  if (isOwnerOnlyMode(lists) && !owner) return { kind: 'fixed', value: 'cannot-run-tasks', tooltip: OWNER_ONLY_TOOLTIP };
  const value = runTasksPermission(role, lists);
  const inNeither = role === undefined || (!lists.runTasks.includes(role) && !lists.runOnOwnPods.includes(role));
  const disabled = saving || !lists.runTasks.includes(ProjectRole.DataScientist) || owner || inNeither;
  if (!disabled) return { kind: 'select', value, disabled };
  let tooltip: string | undefined;
  if (role === ProjectRole.Invited) tooltip = MUST_JOIN_TOOLTIP;
  else if (value === 'own-datasets' && (role === ProjectRole.Joined || role === ProjectRole.DataScientist)) tooltip = OWN_DATASETS_TOOLTIP;
  return { kind: 'select', value, disabled, tooltip };
}

/** The tooltip on a user's name, when the name carries one. */
export function userNameTooltip(user: ProjectUser, args: { signedInUser: string | undefined; dataScientistEnabled: boolean; lists: RoleLists }): string | undefined {
  if (user.grantee === args.signedInUser || !args.dataScientistEnabled) return undefined;
  return user.role !== undefined && args.lists.runTasks.includes(user.role) ? 'This user can run tasks on your linked datasets' : 'This user cannot run tasks on your linked datasets';
}

export type CollaboratorColumn = 'user' | 'role' | 'status' | 'run-tasks' | 'remove';

/** The table's columns for the viewer: the last two only for the owner. */
export function collaboratorColumns(args: { viewerIsOwner: boolean; dataScientistEnabled: boolean; users: readonly ProjectUser[] }): CollaboratorColumn[] {
  const columns: CollaboratorColumn[] = ['user', 'role', 'status'];
  if (args.viewerIsOwner && args.dataScientistEnabled) columns.push('run-tasks');
  if (args.viewerIsOwner && args.users.some((user) => !isOwnerRole(user.role))) columns.push('remove');
  return columns;
}

export const collaboratorsCountText = (total: number) => `${total} ${total === 1 ? 'collaborator' : 'collaborators'}`;

export interface InviteOutcome {
  /** One message per refused invitation, in the order of the entries. */
  errors: string[];
  /** The users the hub invited. */
  invited: string[];
}

/**
 * What a round of invitations came to. A refusal carries its `errorMessage`; an answer that is
 * neither a refusal nor an invitation (the request failed) counts as refused too, so the dialog
 * never closes over an entry that was not invited.
 */
export function inviteOutcome(entries: readonly string[], answers: readonly unknown[]): InviteOutcome {
  const outcome: InviteOutcome = { errors: [], invited: [] };
  answers.forEach((answer, index) => {
    const record = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
    if (record.success === false) outcome.errors.push(typeof record.errorMessage === 'string' && record.errorMessage ? record.errorMessage : inviteFailedText(entries[index] ?? ''));
    else if (typeof record.grantee === 'string' && record.grantee) outcome.invited.push(record.grantee);
    else outcome.errors.push(inviteFailedText(entries[index] ?? ''));
  });
  return outcome;
}

export const inviteFailedText = (entry: string) => `There was an error while inviting ${entry}`;

/** Names as "a", "a and b", "a, b and c": each name with the text before it. */
export function joinedNames(names: readonly string[]): { before: string; name: string }[] {
  return names.map((name, index) => ({ before: index === 0 ? '' : index === names.length - 1 ? ' and ' : ', ', name }));
}

export const INVITED_PREFIX = 'An invitation has been sent to ';
