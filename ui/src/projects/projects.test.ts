import { describe, expect, it } from 'vitest';
import {
  demoDotShown,
  billboardHidden,
  hideBillboard,
  hasCollaborators,
  headerChips,
  markDemoProjectsSeen,
  modeOf,
  projectFlags,
  projectMenu,
  projectPageState,
  projectsListPath,
  projectTabs,
  tabToShow,
  toProjectListItem,
  withRoles,
  withSearch,
  initialProjectFilters,
  demoProjectsMetaKey,
  type HubProject,
} from './projects';

function memoryStore(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (key) => map.get(key) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (key) => void map.delete(key),
    setItem: (key, value) => void map.set(key, value),
  };
}

describe('list requests', () => {
  const base = initialProjectFilters();
  it.each([
    ['projects', base, '/api/projects?offset=0&limit=8&projectStatus=PUBLISHED'],
    ['archived', base, '/api/projects?offset=0&limit=8&projectStatus=ARCHIVED'],
    ['projects', { ...base, offset: 16, search: 'eye scan', roles: ['owner', 'joined'] }, '/api/projects?offset=16&limit=8&search=eye+scan&role=owner%2Cjoined&projectStatus=PUBLISHED'],
    ['demo', { ...base, search: 'x', roles: ['owner'] }, '/api/projects/demo?offset=0&limit=8&search=x'],
  ] as const)('%s %j → %s', (tab, filters, path) => {
    expect(projectsListPath(tab, { ...filters, roles: [...filters.roles] })).toBe(path);
  });

  it('a new search starts from the first page and clears the roles; roles keep the search', () => {
    const chosen = withRoles({ ...base, offset: 24, search: 'a' }, ['owner']);
    expect(chosen).toEqual({ ...base, offset: 0, search: 'a', roles: ['owner'] });
    const searched = withSearch({ ...chosen, offset: 8 }, 'ab');
    expect(searched).toEqual({ ...base, offset: 0, search: 'ab', roles: [] });
    // The same text again changes nothing (the page stays).
    const paged = { ...searched, offset: 8 };
    expect(withSearch(paged, 'ab')).toBe(paged);
  });
});

describe('list rows', () => {
  const project: HubProject = {
    id: 'p1',
    name: 'Retina',
    role: 'owner',
    tags: ['first-in-human', 'training'],
    linked_datasets_count: 3,
    metadata: { description: 'd', beginDate: '2026-01-05', endDate: '2026-03-01', projectOwner: 'ada' },
  };

  it('orders the tags: role, project tags, linked datasets, running task', () => {
    const item = toProjectListItem(project, 'p1');
    expect(item.tags.map((tag) => (tag.kind === 'datasets' ? `${tag.count}:${tag.tooltip}` : tag.label))).toEqual([
      'Owned',
      'First in human',
      'Training',
      '3:Total linked datasets in this project',
      'Task Running',
    ]);
    expect(item.duration).toBe('5 Jan 2026 - 1 Mar 2026');
    expect(item.href).toBe('/projects/p1');
  });

  it.each([
    ['joined member, other running project', { ...project, role: 'joined' }, 'p2', ['Joined', 'First in human', 'Training', '3:Datasets you’ve linked to this project']],
    ['demo without role, no datasets', { id: 'd', isDemo: true, linked_datasets_count: 0 }, undefined, []],
    ['removed', { id: 'r', role: 'removed' }, undefined, ['No longer in project']],
  ] as const)('%s', (_name, input, running, labels) => {
    const item = toProjectListItem(input as HubProject, running);
    expect(item.tags.map((tag) => (tag.kind === 'datasets' ? `${tag.count}:${tag.tooltip}` : tag.label))).toEqual(labels);
  });

  it('has no duration with only a begin date', () => {
    expect(toProjectListItem({ id: 'x', metadata: { beginDate: '2026-01-05' } }).duration).toBeUndefined();
  });
});

describe('billboard and demo dot', () => {
  const featured: HubProject[] = [
    { id: 'd1', updated_at: '2026-12-01T00:00:00Z' },
    { id: 'd2', updated_at: '2026-11-01T00:00:00Z' },
  ];

  it('hides the billboard only for the user who closed it', () => {
    const store = memoryStore();
    hideBillboard('ada', store);
    expect(billboardHidden('ada', store)).toBe(true);
    expect(billboardHidden('bob', store)).toBe(false);
  });

  it('shows the dot without a record, clears it once the demo tab recorded the projects, shows it again on an update', () => {
    const store = memoryStore();
    expect(demoDotShown('ada', featured, store)).toBe(true);
    markDemoProjectsSeen('ada', featured, store);
    expect(demoDotShown('ada', featured, store)).toBe(false);
    expect(demoDotShown('bob', featured, store)).toBe(true);
    expect(demoDotShown('ada', [{ id: 'd1', updated_at: '2026-12-02T00:00:00Z' }], store)).toBe(true);
    expect(JSON.parse(store.getItem(demoProjectsMetaKey('ada')) ?? '{}')).toEqual({ d1: featured[0]?.updated_at, d2: featured[1]?.updated_at });
  });

  it('shows no dot for a project without updated_at and survives a broken record', () => {
    const store = memoryStore();
    store.setItem(demoProjectsMetaKey('ada'), 'not json');
    expect(demoDotShown('ada', [{ id: 'd1' }], store)).toBe(false);
    expect(demoDotShown('ada', featured, store)).toBe(true);
  });
});

describe('project flags and page rules', () => {
  it.each([
    ['owner', { role: 'owner' }, { isProjectOwner: true, canRunTasks: true, canJoinProject: false }],
    ['joined', { role: 'joined' }, { isProjectOwner: false, canRunTasks: true, canJoinProject: false }],
    ['dataScientist', { role: 'dataScientist' }, { isProjectOwner: false, canRunTasks: true, canJoinProject: false }],
    ['invited', { role: 'invited' }, { isProjectOwner: false, canRunTasks: false, canJoinProject: true }],
    ['demo without role', { isDemo: true }, { isProjectOwner: false, canRunTasks: false, canJoinProject: true }],
    ['declined', { role: 'declined' }, { isProjectOwner: false, canRunTasks: false, canJoinProject: false }],
  ])('%s', (_name, project, expected) => {
    expect(projectFlags({ id: 'p', ...project })).toMatchObject(expected);
  });

  const tabsOf = (role: string | undefined, options: { editMode?: boolean; tasks?: boolean; dataScientist?: boolean } = {}) =>
    projectTabs({ flags: projectFlags({ id: 'p', ...(role ? { role } : {}) }), editMode: options.editMode ?? false, enableProjectTasks: options.tasks ?? false, enableDataScientistRole: options.dataScientist ?? false });

  it.each([
    ['owner', 'owner', {}, ['details', 'task-runs', 'datasets', 'usage', 'collaborators', 'history', 'settings', 'activity']],
    ['owner editing', 'owner', { editMode: true, tasks: true }, ['details']],
    ['owner with project tasks', 'owner', { tasks: true }, ['details', 'task', 'task-runs', 'datasets', 'usage', 'collaborators', 'history', 'settings', 'activity']],
    ['joined', 'joined', {}, ['details', 'task-runs', 'datasets', 'history']],
    ['joined with data scientists', 'joined', { dataScientist: true }, ['details', 'task-runs', 'datasets', 'collaborators', 'history']],
    ['dataScientist with data scientists', 'dataScientist', { dataScientist: true }, ['details', 'task-runs', 'datasets', 'collaborators', 'history']],
    ['invited', 'invited', { dataScientist: true }, ['details']],
    ['no role (demo)', undefined, { tasks: true }, ['details', 'task']],
  ] as const)('tabs: %s', (_name, role, options, expected) => {
    expect(tabsOf(role, options)).toEqual(expected);
  });

  it('replaces a tab the user may not see by details', () => {
    expect(tabToShow('usage', tabsOf('joined'))).toBe('details');
    expect(tabToShow('history', tabsOf('joined'))).toBe('history');
    expect(tabToShow('nonsense', tabsOf('owner'))).toBe('details');
    expect(tabToShow('constructor', tabsOf('owner'))).toBe('details');
    expect(tabToShow(null, tabsOf('owner'))).toBe('details');
  });

  it.each([
    ['invited', undefined],
    ['owner', ['edit']],
    ['joined', ['leave']],
    ['dataScientist', ['leave']],
    ['declined', []],
    [undefined, []],
  ] as const)('menu of %s', (role, entries) => {
    expect(projectMenu(role)).toEqual(entries);
  });

  it.each([
    [404, 'HTTP 404', 'not-found'],
    [400, 'HTTP 400 | Bad Request', 'not-found'],
    [401, 'HTTP 401', 'invitation-required'],
    [undefined, 'HTTP 401', 'invitation-required'],
    [500, 'HTTP 500', 'project'],
    [200, undefined, 'project'],
  ] as const)('status %s / %s → %s', (status, text, state) => {
    expect(projectPageState(status, text)).toBe(state);
  });

  it.each([
    ['users not read yet', undefined, true],
    ['more users than listed', { users: [{ grantee: 'a', role: 'invited' }], totalUsers: 11 }, true],
    ['a joined user', { users: [{ grantee: 'a', role: 'joined' }], totalUsers: 1 }, true],
    ['a data scientist', { users: [{ grantee: 'a', role: 'dataScientist' }], totalUsers: 1 }, true],
    ['only invited and declined users', { users: [{ grantee: 'a', role: 'invited' }, { grantee: 'b', role: 'declined' }], totalUsers: 2 }, false],
  ])('hasCollaborators: %s', (_name, answer, expected) => {
    expect(hasCollaborators(answer)).toBe(expected);
  });

  it('header chips in order', () => {
    expect(headerChips({ id: 'p', status: 'ARCHIVED', isDemo: true, role: 'dataScientist' }, ['fine-tuning'], 1)).toEqual(['Archived', 'Demo', 'Joined', 'Fine tuning', '1 collaborator']);
    expect(headerChips({ id: 'p', role: 'owner' }, undefined, 3)).toEqual(['Owned', '3 collaborators']);
  });
});

describe('collaboration modes', () => {
  it.each([
    [[], ['owner', 'joined', 'dataScientist'], false, 'datasetOwnersOnly'],
    [['owner'], ['owner', 'joined', 'dataScientist'], false, 'projectOwnersAndDataOwners'],
    [['owner'], ['owner'], false, 'projectOwnersOnly'],
    [['owner', 'dataScientist'], ['owner', 'joined', 'dataScientist'], true, 'dataScientist'],
    // Without the flag the data scientist lists read as the owners' mode.
    [['owner', 'dataScientist'], ['owner', 'joined', 'dataScientist'], false, 'projectOwnersAndDataOwners'],
    [undefined, undefined, true, 'datasetOwnersOnly'],
  ] as const)('%j / %j (flag %s) → %s', (r, p, flag, mode) => {
    expect(modeOf(r, p, flag)).toBe(mode);
  });
});
