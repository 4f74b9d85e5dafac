// The changes a page makes to one project on the hub: request, body, toasts and result of each,
// as one table the hooks read. Pure: no React.
import { projectPath } from './projects';

export type ProjectActionName =
  | 'editProject'
  | 'toggleProjectStatus'
  | 'joinProject'
  | 'declineInvitation'
  | 'leaveProject'
  | 'linkDataset'
  | 'unlinkDataset'
  | 'addParticipant'
  | 'removeParticipant';

export interface ToastText {
  type: 'success' | 'info' | 'error';
  title?: string;
  /** Plain text, or a grantee shown in bold followed by text. */
  content: string | { bold: string; text: string };
}

export interface ActionContext {
  projectId: string;
  podOwnerId?: string;
}

export interface ProjectAction {
  method: 'PATCH' | 'POST' | 'PUT' | 'DELETE';
  path: (projectId: string) => string;
  body: (arg: unknown, context: ActionContext) => unknown;
  success?: (arg: unknown, body: unknown) => ToastText;
  failure?: (arg: unknown, error: string) => ToastText;
  result: (answer: unknown) => unknown;
  /** Leaving goes to the start page when the hub accepted. */
  navigateTo?: (answer: unknown) => string | undefined;
}

const has = (answer: unknown, field: string) => typeof answer === 'object' && answer !== null && (answer as Record<string, unknown>)[field] !== undefined && (answer as Record<string, unknown>)[field] !== null;
const field = (answer: unknown, name: string) => (typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>)[name] : undefined);

const ok = (content: string): ToastText => ({ type: 'success', content });
const bad = (content: string): ToastText => ({ type: 'error', content });

/** `{podName}` with `podOwnerId` only when the caller gave one. */
function podEntry(podName: unknown, context: ActionContext) {
  return context.podOwnerId !== undefined ? { podOwnerId: context.podOwnerId, podName } : { podName };
}

const nextStatus = (status: unknown) => (status === 'PUBLISHED' ? 'ARCHIVED' : 'PUBLISHED');

export const PROJECT_ACTIONS: Record<ProjectActionName, ProjectAction> = {
  editProject: {
    method: 'PATCH',
    path: projectPath,
    body: (values) => values,
    success: () => ok('Project details saved successfully.'),
    failure: (_arg, error) => bad(`An unexpected error occurred while saving this project: ${error}`),
    result: (answer) => has(answer, 'id'),
  },
  toggleProjectStatus: {
    method: 'PATCH',
    path: projectPath,
    body: (status) => ({ status: nextStatus(status) }),
    success: (status) => ok(`The project has been ${nextStatus(status) === 'ARCHIVED' ? 'archived' : 'restored'} successfully.`),
    failure: (status, error) => {
      const archiving = nextStatus(status) === 'ARCHIVED';
      return {
        type: 'error',
        title: `Project ${archiving ? 'archive' : 'restore'} error`,
        content: `An unexpected error occurred while ${archiving ? 'archiving' : 'restoring'} this project: ${error}`,
      };
    },
    result: (answer) => field(answer, 'status'),
  },
  joinProject: {
    method: 'POST',
    path: (id) => `${projectPath(id)}/join`,
    body: () => undefined,
    success: () => ok('You have now joined the project.'),
    failure: (_arg, error) => bad(`There was error while joining this project: ${error}`),
    result: (answer) => has(answer, 'grantee'),
  },
  declineInvitation: {
    method: 'POST',
    path: (id) => `${projectPath(id)}/decline`,
    body: () => undefined,
    success: () => ({ type: 'info', content: 'Invitation successfully declined. The project owner will be notified.' }),
    failure: (_arg, error) => bad(`There was error while declining this project invitation: ${error}`),
    result: (answer) => has(answer, 'grantee'),
  },
  leaveProject: {
    method: 'POST',
    path: (id) => `${projectPath(id)}/leave`,
    body: (_arg, context) => ({ projectId: context.projectId }),
    success: () => ok('You have successfully left the project.'),
    failure: (_arg, error) => bad(`There was an error while leaving this project: ${error}`),
    result: () => false,
    navigateTo: (answer) => (has(answer, 'grantee') ? '/' : undefined),
  },
  linkDataset: {
    method: 'PUT',
    path: (id) => `${projectPath(id)}/pod`,
    body: (names, context) => (Array.isArray(names) ? names.map((name) => podEntry(name, context)) : podEntry(names, context)),
    success: (_names, body) => ok(Array.isArray(body) && body.length > 1 ? 'The datasets have been linked successfully.' : 'The dataset has been linked successfully.'),
    failure: (_arg, error) => bad(`There was an error while linking this dataset: ${error}`),
    result: (answer) => (Array.isArray(answer) ? answer.length > 0 && answer.every((entry) => has(entry, 'podName')) : has(answer, 'podName')),
  },
  unlinkDataset: {
    method: 'DELETE',
    path: (id) => `${projectPath(id)}/pod`,
    body: (name, context) => podEntry(name, context),
    success: () => ok('The dataset has been unlinked successfully.'),
    failure: (_arg, error) => bad(`There was an error while unlinking this dataset: ${error}`),
    result: (answer) => has(answer, 'podName'),
  },
  addParticipant: {
    method: 'POST',
    path: (id) => `${projectPath(id)}/invite`,
    body: (arg) => ({ grantee: field(arg, 'grantee') }),
    result: (answer) => answer,
  },
  removeParticipant: {
    method: 'POST',
    path: (id) => `${projectPath(id)}/uninvite`,
    body: (grantee) => ({ grantee }),
    success: (grantee) => ({ type: 'success', content: { bold: String(grantee), text: ' has been removed from this project.' } }),
    failure: (grantee, error) => bad(`There was an error while removing participant ${String(grantee)}: ${error}`),
    result: (answer) => has(answer, 'grantee'),
  },
};

