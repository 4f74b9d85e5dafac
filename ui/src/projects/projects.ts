// Projects as the hub lists and reads them: roles and their chips, list rows, the list and detail
// request addresses, the flags the pages derive from a project, collaboration modes and the
// project page's tab rules. Pure: no React.
import { format, isValid, parseISO } from 'date-fns';
import { FULL_DATE } from '../util/dates';

export const ProjectRole = {
  Invited: 'invited',
  Owned: 'owner',
  Joined: 'joined',
  Declined: 'declined',
  Removed: 'removed',
  DataScientist: 'dataScientist',
} as const;
export type ProjectRoleValue = (typeof ProjectRole)[keyof typeof ProjectRole];

export type ProjectStatus = 'PUBLISHED' | 'ARCHIVED';

/** The platform account: it owns the public projects and task templates. */
export const PLATFORM_ACCOUNT = 'corvanta';

export interface ProjectMetadata {
  description?: string;
  beginDate?: string | null;
  endDate?: string | null;
  projectOwner?: string;
  organisation?: string;
  officialLink?: string;
  contactPerson?: string;
  projectTerms?: string;
  rolesCanRunTasks?: string[];
  rolesCanRunTasksOnOwnPods?: string[];
}

export interface HubProject {
  id: string;
  name?: string;
  metadata?: ProjectMetadata;
  role?: string;
  tags?: string[];
  linked_datasets_count?: number;
  linked_datasets?: unknown;
  isDemo?: boolean;
  updated_at?: string;
  imageUrl?: string;
  status?: ProjectStatus | string;
  usageLimit?: number | string | null;
  eligibilityCriteria?: unknown;
  [more: string]: unknown;
}

export interface ProjectListAnswer {
  projects?: HubProject[];
  totalProjects?: number;
}

export type RowTag =
  | { kind: 'role'; role: string; label: string; variant: 'yellow' | 'white' | 'orange' | 'pink'; bullet?: 'diamond' | 'circle' }
  | { kind: 'tag'; label: string }
  | { kind: 'datasets'; count: number; tooltip: string }
  | { kind: 'running'; label: 'Task Running' };

export interface ProjectListItem {
  id: string;
  title: string;
  description?: string;
  duration?: string;
  href: string;
  tags: RowTag[];
  owner?: string;
  organisation?: string;
  officialLink?: string;
  contactEmail?: string;
  terms?: string;
  rolesCanRunTasks?: string[];
  rolesCanRunTasksOnOwnPods?: string[];
  isDemo: boolean;
  updatedAt?: string;
  imageUrl?: string;
}

type RoleChip = Extract<RowTag, { kind: 'role' }>;

const ROLE_CHIPS: Record<string, Omit<RoleChip, 'kind' | 'role'>> = {
  invited: { label: 'Invited', variant: 'yellow', bullet: 'diamond' },
  owner: { label: 'Owned', variant: 'white', bullet: 'diamond' },
  joined: { label: 'Joined', variant: 'orange', bullet: 'diamond' },
  declined: { label: 'Declined', variant: 'pink', bullet: 'circle' },
  removed: { label: 'No longer in project', variant: 'white' },
  dataScientist: { label: 'Joined', variant: 'orange', bullet: 'diamond' },
};

export function roleChip(role: string | undefined): RoleChip | undefined {
  const chip = role ? ROLE_CHIPS[role] : undefined;
  return chip && role ? { kind: 'role', role, ...chip } : undefined;
}

/** "first-in-human" → "First in human". */
export function tagLabel(tag: string): string {
  const spaced = tag.replace(/-/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

function dateText(value: string | null | undefined): string | undefined {
  if (!value) return undefined;
  const date = parseISO(value);
  return isValid(date) ? format(date, FULL_DATE) : undefined;
}

/** Begin and end dates joined, only when both are there. */
export function durationText(beginDate: string | null | undefined, endDate: string | null | undefined, separator = ' - '): string | undefined {
  const begin = dateText(beginDate);
  const end = dateText(endDate);
  return begin && end ? `${begin}${separator}${end}` : undefined;
}

export const projectHref = (id: string) => `/projects/${encodeURIComponent(id)}`;

/** One row of the projects list. `runningProjectId` is the project of the task running here. */
export function toProjectListItem(project: HubProject, runningProjectId?: string): ProjectListItem {
  const metadata = project.metadata ?? {};
  const tags: RowTag[] = [];
  const chip = roleChip(project.role);
  if (chip) tags.push(chip);
  for (const tag of project.tags ?? []) tags.push({ kind: 'tag', label: tagLabel(tag) });
  const linked = project.linked_datasets_count ?? 0;
  if (linked > 0) {
    tags.push({
      kind: 'datasets',
      count: linked,
      tooltip: project.role === ProjectRole.Owned ? 'Total linked datasets in this project' : 'Datasets you’ve linked to this project',
    });
  }
  if (runningProjectId !== undefined && runningProjectId === project.id) tags.push({ kind: 'running', label: 'Task Running' });
  return {
    id: project.id,
    title: project.name ?? '',
    description: metadata.description,
    duration: durationText(metadata.beginDate, metadata.endDate),
    href: projectHref(project.id),
    tags,
    owner: metadata.projectOwner,
    organisation: metadata.organisation,
    officialLink: metadata.officialLink,
    contactEmail: metadata.contactPerson,
    terms: metadata.projectTerms,
    rolesCanRunTasks: metadata.rolesCanRunTasks,
    rolesCanRunTasksOnOwnPods: metadata.rolesCanRunTasksOnOwnPods,
    isDemo: project.isDemo === true,
    updatedAt: project.updated_at,
    imageUrl: project.imageUrl,
  };
}

// ---- The list pages ----

export type ProjectsTab = 'projects' | 'demo' | 'archived';
export const PROJECTS_PAGE_SIZE = 8;

export const PROJECTS_TAB_PATHS: Record<ProjectsTab, string> = {
  projects: '/projects',
  demo: '/projects/demo',
  archived: '/projects/archived',
};

export function tabOfPath(pathname: string): ProjectsTab {
  if (pathname.replace(/\/$/, '') === PROJECTS_TAB_PATHS.demo) return 'demo';
  if (pathname.replace(/\/$/, '') === PROJECTS_TAB_PATHS.archived) return 'archived';
  return 'projects';
}

export interface ProjectFilters {
  offset: number;
  limit: number;
  search: string;
  roles: string[];
}

export const initialProjectFilters = (): ProjectFilters => ({ offset: 0, limit: PROJECTS_PAGE_SIZE, search: '', roles: [] });

/** A new search text starts again from the first page and clears the roles. */
export function withSearch(filters: ProjectFilters, search: string): ProjectFilters {
  if (search === filters.search) return filters;
  return { ...filters, search, offset: 0, roles: [] };
}

/** Choosing roles keeps the search text and starts again from the first page. */
export const withRoles = (filters: ProjectFilters, roles: string[]): ProjectFilters => ({ ...filters, roles, offset: 0 });

export const offsetOfPage = (page: number, limit = PROJECTS_PAGE_SIZE) => (page - 1) * limit;

/** The list request of a tab: parameters in the hub's order, `projectStatus` last. */
export function projectsListPath(tab: ProjectsTab, filters: ProjectFilters): string {
  const query = new URLSearchParams();
  query.set('offset', String(filters.offset));
  query.set('limit', String(filters.limit));
  if (filters.search) query.set('search', filters.search);
  if (tab === 'demo') return `/api/projects/demo?${query.toString()}`;
  if (filters.roles.length) query.set('role', filters.roles.join(','));
  query.set('projectStatus', tab === 'archived' ? 'ARCHIVED' : 'PUBLISHED');
  return `/api/projects?${query.toString()}`;
}

export function filtersActive(tab: ProjectsTab, filters: ProjectFilters): boolean {
  return filters.search !== '' || (tab !== 'demo' && filters.roles.length > 0);
}

export const ROLE_FILTER_OPTIONS = [
  { label: 'Owned', value: 'owner' },
  { label: 'Joined', value: 'joined' },
  { label: 'Invited', value: 'invited' },
] as const;

// ---- The billboard and the demo-updates dot (local storage, per user) ----

export const HIDE_BILLBOARD_KEY = '_corvanta_hideProjectBillboard';
export const demoProjectsMetaKey = (username: string) => `_corvanta_demoProjectsMeta_${username}`;

function readObject(store: Storage, key: string): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(store.getItem(key) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export const billboardHidden = (username: string, store: Storage = localStorage) => readObject(store, HIDE_BILLBOARD_KEY)[username] === true;

export function hideBillboard(username: string, store: Storage = localStorage): void {
  store.setItem(HIDE_BILLBOARD_KEY, JSON.stringify({ ...readObject(store, HIDE_BILLBOARD_KEY), [username]: true }));
}

export const featuredProjects = (demoFirstPage: HubProject[] | undefined) => (demoFirstPage ?? []).slice(0, 3);

/** The dot: the first featured project has an `updated_at` the user's record does not hold. */
export function demoDotShown(username: string, featured: HubProject[], store: Storage = localStorage): boolean {
  const first = featured[0];
  if (!first?.updated_at) return false;
  return readObject(store, demoProjectsMetaKey(username))[first.id] !== first.updated_at;
}

/** Records the featured projects as seen (the Demo Projects tab showed them): the dot clears. */
export function markDemoProjectsSeen(username: string, featured: HubProject[], store: Storage = localStorage): void {
  const seen = readObject(store, demoProjectsMetaKey(username));
  let changed = false;
  for (const project of featured) {
    if (project.updated_at && seen[project.id] !== project.updated_at) {
      seen[project.id] = project.updated_at;
      changed = true;
    }
  }
  if (changed) store.setItem(demoProjectsMetaKey(username), JSON.stringify(seen));
}

// ---- One project: flags ----

export interface ProjectFlags {
  isProjectOwner: boolean;
  canRunTasks: boolean;
  canJoinProject: boolean;
  isDemoProject: boolean;
  isArchived: boolean;
  userRole?: string;
  projectStatus?: string;
}

const RUNNING_ROLES: readonly string[] = [ProjectRole.Joined, ProjectRole.Owned, ProjectRole.DataScientist];

export function projectFlags(project: HubProject | undefined): ProjectFlags {
  const role = project?.role;
  const isDemoProject = project?.isDemo === true;
  return {
    isProjectOwner: role === ProjectRole.Owned,
    canRunTasks: role !== undefined && RUNNING_ROLES.includes(role),
    canJoinProject: role === ProjectRole.Invited || (isDemoProject && !role),
    isDemoProject,
    isArchived: project?.status === 'ARCHIVED',
    userRole: role,
    projectStatus: project?.status,
  };
}

export const projectPath = (id: string) => `/api/projects/${encodeURIComponent(id)}`;

export const PROJECT_USERS_PAGE_SIZE = 10;
export const projectUsersPath = (id: string, page: number) =>
  `${projectPath(id)}/users?offset=${(page - 1) * PROJECT_USERS_PAGE_SIZE}&limit=${PROJECT_USERS_PAGE_SIZE}`;

export interface LinkedDatasetsQuery {
  page: number;
  limit: number;
  search: string;
  sortKey?: string;
  sortOrder?: string;
}

export function linkedDatasetsPath(id: string, q: LinkedDatasetsQuery): string {
  const query = new URLSearchParams({ offset: String((q.page - 1) * q.limit), limit: String(q.limit) });
  if (q.search) query.set('search', q.search);
  if (q.sortKey) query.set('sortKey', q.sortKey);
  if (q.sortOrder) query.set('sortOrder', q.sortOrder);
  return `${projectPath(id)}/pod?${query.toString()}`;
}

/** The user's runs of the project, first page of one. */
export const myTaskRunsPath = (id: string) => `${projectPath(id)}/tasks/v2?initiatedBy=me&limit=1&offset=0`;

export interface ProjectUser {
  grantee: string;
  role?: string;
  updated_at?: string;
}

export interface ProjectUsersAnswer {
  users?: ProjectUser[];
  totalUsers?: number;
}

/**
 * Whether editing must keep the collaboration mode from loosening: unknown until the users are
 * read, else when not every user is listed or someone has joined.
 */
export function hasCollaborators(answer: ProjectUsersAnswer | undefined): boolean {
  if (!answer?.users) return true;
  if ((answer.totalUsers ?? 0) > answer.users.length) return true;
  return answer.users.some((user) => user.role === ProjectRole.Joined || user.role === ProjectRole.DataScientist);
}

/** The page's read error: the status and 401 decide the view. */
export type ProjectPageState = 'not-found' | 'invitation-required' | 'project';

export function projectPageState(statusCode: number | undefined, errorText: string | undefined): ProjectPageState {
  if (statusCode === 400 || statusCode === 404) return 'not-found';
  if (statusCode === 401 || errorText === 'HTTP 401' || errorText?.startsWith('HTTP 401 |')) return 'invitation-required';
  return 'project';
}

// ---- Collaboration modes ----

export const CollaborationMode = {
  DatasetOwnersOnly: 'datasetOwnersOnly',
  ProjectOwnersAndDataOwners: 'projectOwnersAndDataOwners',
  ProjectOwnersOnly: 'projectOwnersOnly',
  DataScientist: 'dataScientist',
} as const;
export type CollaborationModeValue = (typeof CollaborationMode)[keyof typeof CollaborationMode];

export interface ModeInfo {
  rolesCanRunTasks: string[];
  rolesCanRunTasksOnOwnPods: string[];
  label: string;
  subLabel: string;
  description: string;
  agreement?: string;
}

export const COLLABORATION_MODES: Record<CollaborationModeValue, ModeInfo> = {
  datasetOwnersOnly: {
    rolesCanRunTasks: [],
    rolesCanRunTasksOnOwnPods: ['owner', 'joined', 'dataScientist'],
    label: 'Each collaborator can run tasks on their own datasets only',
    subLabel: 'Each collaborator, including you, can only run tasks using datasets they link to this project.',
    description: 'Only you can run tasks using datasets you link to this project',
  },
  projectOwnersAndDataOwners: {
    rolesCanRunTasks: ['owner'],
    rolesCanRunTasksOnOwnPods: ['owner', 'joined', 'dataScientist'],
    label: 'Project owners can run tasks on any dataset',
    subLabel: 'You can run tasks on any dataset linked to this project. Collaborators can only run tasks using datasets they link to this project.',
    description: 'You and project owners can run tasks using datasets you link to this project',
    agreement: 'By joining this project, I agree to let the project owner run tasks using datasets I link to this project.',
  },
  projectOwnersOnly: {
    rolesCanRunTasks: ['owner'],
    rolesCanRunTasksOnOwnPods: ['owner'],
    label: 'Only project owners can run tasks',
    subLabel: 'Collaborators can link datasets but cannot run tasks themselves. Only you can run tasks on any dataset linked to this project.',
    description: "Only the project owner can run tasks using datasets you link to this project. You won't be able to run tasks on your linked datasets.",
    agreement: 'By joining this project, I agree to let the project owner run tasks on datasets I link to this project.',
  },
  dataScientist: {
    rolesCanRunTasks: ['owner', 'dataScientist'],
    rolesCanRunTasksOnOwnPods: ['owner', 'joined', 'dataScientist'],
    label: 'Selected collaborators can run tasks on any dataset',
    subLabel: 'You can run tasks on all linked datasets and optionally allow selected collaborators to run tasks on datasets beyond their own.',
    description: 'You, the project owner, and collaborators selected by the project owner will be able to run tasks using datasets you link to this project.',
    agreement:
      'By joining this project, I agree to let the project owner and other collaborators run tasks using datasets I link to this project. Task execution by others is managed by the project owner.',
  },
};

/** The mode of two role lists. */
export function modeOf(rolesCanRunTasks: readonly string[] | undefined, rolesCanRunTasksOnOwnPods: readonly string[] | undefined, dataScientistEnabled: boolean): CollaborationModeValue {
  const r = rolesCanRunTasks ?? [];
  const p = rolesCanRunTasksOnOwnPods ?? [];
  if (dataScientistEnabled && r.includes('dataScientist')) return 'dataScientist';
  if (r.includes('owner') && p.includes('joined')) return 'projectOwnersAndDataOwners';
  if (r.includes('owner')) return 'projectOwnersOnly';
  return 'datasetOwnersOnly';
}

// ---- The project page's tabs ----

export const PROJECT_TABS = {
  details: 'Details',
  task: 'Task',
  'task-runs': 'Task runs',
  datasets: 'Datasets',
  collaborators: 'Collaborators',
  history: 'History',
  settings: 'Settings',
  usage: 'Usage',
  activity: 'Activity',
} as const;
export type ProjectTabId = keyof typeof PROJECT_TABS;

export const isProjectTabId = (value: unknown): value is ProjectTabId => typeof value === 'string' && Object.hasOwn(PROJECT_TABS, value);

export interface TabRuleInput {
  flags: ProjectFlags;
  editMode: boolean;
  enableProjectTasks: boolean;
  enableDataScientistRole: boolean;
}

export function projectTabs({ flags, editMode, enableProjectTasks, enableDataScientistRole }: TabRuleInput): ProjectTabId[] {
  const tabs: ProjectTabId[] = ['details'];
  if (editMode) return tabs;
  const role = flags.userRole;
  if (enableProjectTasks) tabs.push('task');
  if (flags.canRunTasks) tabs.push('task-runs', 'datasets');
  if (flags.isProjectOwner) tabs.push('usage');
  if (flags.isProjectOwner || (enableDataScientistRole && role !== undefined && RUNNING_ROLES.includes(role))) tabs.push('collaborators');
  if (flags.canRunTasks) tabs.push('history');
  if (flags.isProjectOwner) tabs.push('settings', 'activity');
  return tabs;
}

/** The tab to show: the asked one when allowed, else details. */
export const tabToShow = (asked: string | null | undefined, allowed: readonly ProjectTabId[]): ProjectTabId =>
  isProjectTabId(asked) && allowed.includes(asked) ? asked : 'details';

export type ProjectMenuEntry = 'edit' | 'leave';

/** The actions menu: none for an invited user, edit for the owner, leave for members. */
export function projectMenu(role: string | undefined): ProjectMenuEntry[] | undefined {
  if (role === ProjectRole.Invited) return undefined;
  if (role === ProjectRole.Owned) return ['edit'];
  if (role === ProjectRole.Joined || role === ProjectRole.DataScientist) return ['leave'];
  return [];
}

/** The chips under the project's heading, in order. */
export function headerChips(project: HubProject | undefined, templateTags: readonly string[] | undefined, totalUsers: number | undefined): string[] {
  const chips: string[] = [];
  if (!project) return chips;
  const flags = projectFlags(project);
  if (flags.isArchived) chips.push('Archived');
  if (flags.isDemoProject) chips.push('Demo');
  const chip = roleChip(project.role);
  if (chip) chips.push(chip.label.charAt(0).toUpperCase() + chip.label.slice(1));
  for (const tag of templateTags ?? []) chips.push(tagLabel(tag));
  if (totalUsers && totalUsers > 0) chips.push(`${totalUsers} ${totalUsers === 1 ? 'collaborator' : 'collaborators'}`);
  return chips;
}
