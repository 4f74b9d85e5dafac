import { describe, expect, it } from 'vitest';
import { absoluteOnHub, accessChip, fixedModelLink, platformModelLink, sampleDatasetName, taskSummaryTarget } from './modelCards';

describe('accessChip', () => {
  it.each([
    ['active', 'olga', undefined],
    [undefined, 'olga', undefined],
    ['requested', 'olga', 'Pending approval'],
    ['rejected', 'olga', 'Usage denied'],
    ['rejected', undefined, 'Model unavailable'],
    ['archived', 'olga', 'Model unavailable'],
  ])('state %s with owner %s', (state, owner, label) => {
    expect(accessChip(state, owner)?.label).toBe(label);
  });
});

describe('platformModelLink', () => {
  const model = (extra: object = {}) => ({ name: 'resnet', version: 2, ownerName: 'olga', status: 'requested', isPrivate: false, ...extra });
  it.each([
    ['a member adds the project', model(), { projectId: 'p1', role: 'joined', username: 'ada' }, '/olga/models/resnet/2?projectId=p1'],
    ['a data scientist adds the project', model(), { projectId: 'p1', role: 'dataScientist', username: 'ada' }, '/olga/models/resnet/2?projectId=p1'],
    ['an active model adds the project for anyone', model({ status: 'active' }), { projectId: 'p1', role: 'invited', username: 'ada' }, '/olga/models/resnet/2?projectId=p1'],
    ['no project id, no project', model({ status: 'active' }), { role: 'joined', username: 'ada' }, '/olga/models/resnet/2'],
    ['an owner of a pending model links without the project', model(), { projectId: 'p1', role: 'owner', username: 'ada' }, '/olga/models/resnet/2'],
    ['someone else’s private model has no link without the project', model({ isPrivate: true }), { projectId: 'p1', role: 'owner', username: 'ada' }, undefined],
    ['someone else’s private model links with the project', model({ isPrivate: true }), { projectId: 'p1', role: 'joined', username: 'ada' }, '/olga/models/resnet/2?projectId=p1'],
    ['one’s own private model links', model({ isPrivate: true }), { projectId: 'p1', role: 'owner', username: 'olga' }, '/olga/models/resnet/2'],
    ['names are encoded', model({ name: 'a/b?c', status: 'active' }), { projectId: 'p#1', username: 'ada' }, '/olga/models/a%2Fb%3Fc/2?projectId=p%231'],
  ])('%s', (_case, m, who, link) => {
    expect(platformModelLink(m, who)).toBe(link);
  });
});

describe('links', () => {
  it('leads to the Task tab with the flag and a project, else to the hub page outside', () => {
    expect(taskSummaryTarget({ enableProjectTasks: true, projectId: 'p1', link: '/olga/tasks/t', hubUrl: 'https://hub.test' })).toEqual({ kind: 'internal', to: '/projects/p1?selectedTab=task' });
    expect(taskSummaryTarget({ enableProjectTasks: false, projectId: 'p1', link: '/olga/tasks/t', hubUrl: 'https://hub.test' })).toEqual({ kind: 'external', href: 'https://hub.test/olga/tasks/t' });
    expect(taskSummaryTarget({ enableProjectTasks: true, link: 'olga/tasks/t', hubUrl: 'https://hub.test' })).toEqual({ kind: 'external', href: 'https://hub.test/olga/tasks/t' });
    expect(taskSummaryTarget({ enableProjectTasks: false, hubUrl: 'https://hub.test' })).toBeUndefined();
    expect(absoluteOnHub('https://elsewhere.test/x', 'https://hub.test')).toBe('https://elsewhere.test/x');
  });

  it('links only Hugging Face models to their page', () => {
    expect(fixedModelLink('org/model name', 'HuggingFace', 'https://huggingface.test')).toBe('https://huggingface.test/org/model%20name');
    expect(fixedModelLink('org/model', undefined, 'https://huggingface.test')).toBeUndefined();
    expect(fixedModelLink({ id: 1 }, 'HuggingFace', 'https://huggingface.test')).toBeUndefined();
  });

  it.each([
    ['https://store.test/samples/retina%20scans.zip?sig=abc', 'retina scans.zip'],
    ['https://store.test/', 'Sample dataset'],
    ['not an address', 'Sample dataset'],
    ['https://store.test/bad%E0%A4%A', 'Sample dataset'],
    [undefined, 'Sample dataset'],
  ])('names the sample dataset of %s', (address, name) => {
    expect(sampleDatasetName(address)).toBe(name);
  });
});
