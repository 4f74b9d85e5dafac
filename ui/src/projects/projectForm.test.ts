import { describe, expect, it } from 'vitest';
import { createDefaults, dateValue, editDefaults, modeOptions, submissionValues, validateProjectForm, type ProjectFormValues } from './projectForm';

const IMAGE = 'https://hub.test/public/projectImages/default.png';
const valid = (): ProjectFormValues => ({ ...createDefaults(IMAGE), name: 'Retina', metadata: { ...createDefaults(IMAGE).metadata, description: 'Eyes' } });

describe('project form validation', () => {
  it.each([
    ['empty name', { name: '' }, { name: 'Project name is required' }],
    ['two characters', { name: 'ab' }, { name: 'Project name should be at least 3 characters long' }],
    ['201 characters', { name: 'x'.repeat(201) }, { name: 'Project name can not be longer than 200 characters' }],
    ['no description', { metadata: { description: '' } }, { 'metadata.description': 'Project description is required' }],
    ['bad link', { metadata: { officialLink: 'example.org' } }, { 'metadata.officialLink': 'Please enter a valid link including http(s)' }],
    ['bad email', { metadata: { contactPerson: 'ada@' } }, { 'metadata.contactPerson': 'Please enter a valid email' }],
    ['not a number', { usageLimit: 'ten' }, { usageLimit: 'Please enter a valid number' }],
    ['not whole', { usageLimit: '2.5' }, { usageLimit: 'Please enter a whole number' }],
    ['a date the picker could not read', { metadata: { beginDate: dateValue(new Date(Number.NaN)) } }, { 'metadata.beginDate': 'Please enter a valid date' }],
    ['all fine with optional fields empty', {}, {}],
    ['all fine with optional fields set', { usageLimit: '10', metadata: { officialLink: 'https://x.example', contactPerson: 'ada@x.example', beginDate: dateValue(new Date(2026, 0, 5)), endDate: '2026-02-01' } }, {}],
  ])('%s', (_name, change, errors) => {
    const base = valid();
    const values = { ...base, ...change, metadata: { ...base.metadata, ...(change as { metadata?: object }).metadata } } as ProjectFormValues;
    expect(validateProjectForm(values)).toEqual(errors);
  });
});

describe('submission', () => {
  const context = { projectOwner: 'ada', superUserAccess: false, editMode: false, projectHasEligibilityCriteria: false };

  it('removes what the owner may not set and names the owner', () => {
    const out = submissionValues({ ...valid(), selectedTaskTemplate: { id: 't' }, newProjectOwner: 'eve', isDemo: true, usageLimit: '' }, context);
    expect(out).not.toHaveProperty('selectedTaskTemplate');
    expect(out).not.toHaveProperty('isDemo');
    expect(out).not.toHaveProperty('imageUrl');
    expect(out).not.toHaveProperty('newProjectOwner');
    expect(out.metadata).toMatchObject({ projectOwner: 'ada', beginDate: null, endDate: null });
    expect(out.usageLimit).toBeNull();
    expect(out.eligibilityCriteria).toEqual([]);
  });

  it('keeps them for the platform account, which may hand the project to a new owner', () => {
    const out = submissionValues({ ...valid(), newProjectOwner: ' eve ', isDemo: true, usageLimit: '12' }, { ...context, projectOwner: 'corvanta', superUserAccess: true });
    expect(out).toMatchObject({ isDemo: true, imageUrl: IMAGE, newProjectOwner: ' eve ', usageLimit: 12 });
    expect(out.metadata).toMatchObject({ projectOwner: 'eve' });
  });

  it('drops eligibility criteria when editing a project that has none, and keeps the hub fields', () => {
    const project = { id: 'p1', name: 'Retina', status: 'PUBLISHED', usageLimit: 5, metadata: { description: 'Eyes' } };
    const values = editDefaults(project, IMAGE);
    expect(values.usageLimit).toBe('5');
    const out = submissionValues(values, { ...context, editMode: true });
    expect(out).not.toHaveProperty('eligibilityCriteria');
    expect(out).toMatchObject({ id: 'p1', status: 'PUBLISHED', usageLimit: 5 });
    const kept = submissionValues(editDefaults({ ...project, eligibilityCriteria: [] }, IMAGE), { ...context, editMode: true, projectHasEligibilityCriteria: true });
    expect(kept.eligibilityCriteria).toEqual([]);
  });
});

describe('collaboration mode choices', () => {
  const disabled = (initialMode: Parameters<typeof modeOptions>[0]['initialMode'], hasCollaborators = true, editMode = true) =>
    modeOptions({ dataScientistEnabled: true, editMode, hasCollaborators, initialMode })
      .filter((option) => option.disabled)
      .map((option) => option.mode);

  it.each([
    ['datasetOwnersOnly', ['projectOwnersAndDataOwners', 'projectOwnersOnly', 'dataScientist']],
    ['projectOwnersAndDataOwners', ['projectOwnersOnly', 'dataScientist']],
    ['projectOwnersOnly', ['dataScientist']],
    ['dataScientist', ['projectOwnersOnly']],
  ] as const)('with collaborators, from %s', (mode, expected) => {
    expect(disabled(mode)).toEqual(expected);
  });

  it('disables nothing without collaborators or when creating, and hides data scientists without the flag', () => {
    expect(disabled('datasetOwnersOnly', false)).toEqual([]);
    expect(disabled('datasetOwnersOnly', true, false)).toEqual([]);
    expect(modeOptions({ dataScientistEnabled: false, editMode: false, hasCollaborators: false, initialMode: 'datasetOwnersOnly' }).map((o) => o.mode)).toEqual([
      'datasetOwnersOnly',
      'projectOwnersAndDataOwners',
      'projectOwnersOnly',
    ]);
  });
});
