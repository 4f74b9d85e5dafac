import { describe, expect, it } from 'vitest';
import { PROJECT_ACTIONS, type ProjectActionName } from './actions';

const context = { projectId: 'p 1' };

describe('project actions', () => {
  it.each([
    ['editProject', { name: 'N' }, context, 'PATCH', '/api/projects/p%201', { name: 'N' }],
    ['toggleProjectStatus', 'PUBLISHED', context, 'PATCH', '/api/projects/p%201', { status: 'ARCHIVED' }],
    ['toggleProjectStatus', 'ARCHIVED', context, 'PATCH', '/api/projects/p%201', { status: 'PUBLISHED' }],
    ['joinProject', undefined, context, 'POST', '/api/projects/p%201/join', undefined],
    ['declineInvitation', undefined, context, 'POST', '/api/projects/p%201/decline', undefined],
    ['leaveProject', undefined, context, 'POST', '/api/projects/p%201/leave', { projectId: 'p 1' }],
    ['linkDataset', 'sales', context, 'PUT', '/api/projects/p%201/pod', { podName: 'sales' }],
    ['linkDataset', ['a', 'b'], { ...context, podOwnerId: 'ada' }, 'PUT', '/api/projects/p%201/pod', [{ podOwnerId: 'ada', podName: 'a' }, { podOwnerId: 'ada', podName: 'b' }]],
    ['unlinkDataset', 'sales', { ...context, podOwnerId: 'ada' }, 'DELETE', '/api/projects/p%201/pod', { podOwnerId: 'ada', podName: 'sales' }],
    ['addParticipant', { grantee: 'bob' }, context, 'POST', '/api/projects/p%201/invite', { grantee: 'bob' }],
    ['removeParticipant', 'bob', context, 'POST', '/api/projects/p%201/uninvite', { grantee: 'bob' }],
  ] as const)('%s(%j) → %s %s %j', (name, arg, ctx, method, path, body) => {
    const action = PROJECT_ACTIONS[name as ProjectActionName];
    expect(action.method).toBe(method);
    expect(action.path(ctx.projectId)).toBe(path);
    expect(action.body(arg, ctx)).toEqual(body);
  });

  it.each([
    ['editProject', undefined, undefined, { type: 'success', content: 'Project details saved successfully.' }, 'An unexpected error occurred while saving this project: E'],
    ['toggleProjectStatus', 'PUBLISHED', undefined, { type: 'success', content: 'The project has been archived successfully.' }, 'An unexpected error occurred while archiving this project: E'],
    ['toggleProjectStatus', 'ARCHIVED', undefined, { type: 'success', content: 'The project has been restored successfully.' }, 'An unexpected error occurred while restoring this project: E'],
    ['joinProject', undefined, undefined, { type: 'success', content: 'You have now joined the project.' }, 'There was error while joining this project: E'],
    ['declineInvitation', undefined, undefined, { type: 'info', content: 'Invitation successfully declined. The project owner will be notified.' }, 'There was error while declining this project invitation: E'],
    ['leaveProject', undefined, undefined, { type: 'success', content: 'You have successfully left the project.' }, 'There was an error while leaving this project: E'],
    ['linkDataset', 'a', { podName: 'a' }, { type: 'success', content: 'The dataset has been linked successfully.' }, 'There was an error while linking this dataset: E'],
    ['linkDataset', ['a', 'b'], [{ podName: 'a' }, { podName: 'b' }], { type: 'success', content: 'The datasets have been linked successfully.' }, 'There was an error while linking this dataset: E'],
    ['linkDataset', ['a'], [{ podName: 'a' }], { type: 'success', content: 'The dataset has been linked successfully.' }, 'There was an error while linking this dataset: E'],
    ['unlinkDataset', 'a', undefined, { type: 'success', content: 'The dataset has been unlinked successfully.' }, 'There was an error while unlinking this dataset: E'],
    ['removeParticipant', 'bob', undefined, { type: 'success', content: { bold: 'bob', text: ' has been removed from this project.' } }, 'There was an error while removing participant bob: E'],
  ] as const)('%s(%j) toasts', (name, arg, body, success, failure) => {
    const action = PROJECT_ACTIONS[name as ProjectActionName];
    expect(action.success?.(arg, body)).toEqual(success);
    expect(action.failure?.(arg, 'E').content).toBe(failure);
  });

  it('titles the archive and restore errors', () => {
    expect(PROJECT_ACTIONS.toggleProjectStatus.failure?.('PUBLISHED', 'E').title).toBe('Project archive error');
    expect(PROJECT_ACTIONS.toggleProjectStatus.failure?.('ARCHIVED', 'E').title).toBe('Project restore error');
  });

  it('shows no toast for an invitation', () => {
    expect(PROJECT_ACTIONS.addParticipant.success).toBeUndefined();
    expect(PROJECT_ACTIONS.addParticipant.failure).toBeUndefined();
  });

  it.each([
    ['editProject', { id: 'p' }, true],
    ['editProject', { name: 'x' }, false],
    ['toggleProjectStatus', { status: 'ARCHIVED' }, 'ARCHIVED'],
    ['joinProject', { grantee: 'ada' }, true],
    ['joinProject', {}, false],
    ['declineInvitation', { grantee: 'ada' }, true],
    ['leaveProject', { grantee: 'ada' }, false],
    ['linkDataset', [{ podName: 'a' }, { podName: 'b' }], true],
    ['linkDataset', [{ podName: 'a' }, {}], false],
    ['linkDataset', [], false],
    ['linkDataset', { podName: 'a' }, true],
    ['unlinkDataset', { podName: 'a' }, true],
    ['unlinkDataset', null, false],
    ['addParticipant', { success: false, errorMessage: 'no' }, { success: false, errorMessage: 'no' }],
    ['removeParticipant', { grantee: 'bob' }, true],
  ] as const)('%s answered %j → %j', (name, answer, result) => {
    expect(PROJECT_ACTIONS[name as ProjectActionName].result(answer)).toEqual(result);
  });

  it('leaving goes to the start page only when the hub accepted', () => {
    expect(PROJECT_ACTIONS.leaveProject.navigateTo?.({ grantee: 'ada' })).toBe('/');
    expect(PROJECT_ACTIONS.leaveProject.navigateTo?.({ errorMessage: 'no' })).toBeUndefined();
  });
});
