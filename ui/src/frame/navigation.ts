// The sidebar's navigation: two groups of items and the route patterns they are active for.
import { matchPath } from 'react-router';

export interface NavItem {
  id: string;
  title: string;
  href?: string;
  activeHrefs: string[];
  isExternal?: boolean;
  iconSize?: number;
}

export const MAIN_ITEMS: NavItem[] = [
  { id: 'projects', title: 'Projects', href: '/projects', activeHrefs: ['/projects', '/projects/create-project', '/projects/:projectID', '/projects/archived', '/projects/demo'] },
  {
    id: 'datasets',
    title: 'Datasets',
    href: '/datasets',
    activeHrefs: ['/datasets', '/datasets/archived', '/datasets/connect-new-dataset', '/:uname/datasets/:datasetName', '/:uname/datasets/:datasetName/connected-dataset'],
  },
  { id: 'tasks', title: 'Tasks', href: '/tasks', activeHrefs: ['/tasks', '/tasks/:taskTemplateId'] },
  { id: 'models', title: 'Models', href: '/models', activeHrefs: ['/models', '/models/create-model', '/models/model-details'] },
];

export function adminItems(documentationUrl: string, ehrMenuTitle?: string): NavItem[] {
  return [
    { id: 'documentation', title: 'Documentation', href: documentationUrl, isExternal: true, activeHrefs: [] },
    { id: 'logs', title: 'Logs', activeHrefs: [] },
    { id: 'settings', title: 'Settings', href: '/settings', activeHrefs: ['/settings'] },
    ...(ehrMenuTitle ? [{ id: 'ehr', title: ehrMenuTitle, href: '/ehr', activeHrefs: ['/ehr'] }] : []),
  ];
}

/**
 * The active item: the first, in group order, with a pattern matching the path. Literal patterns
 * win over parameter patterns, as the router ranks them (`/projects/archived` is not a project).
 */
export function activeItem(groups: NavItem[][], pathname: string): string | undefined {
  const items = groups.flat();
  const literal = items.find((item) => item.activeHrefs.some((p) => !p.includes(':') && matchPath(p, pathname)));
  if (literal) return literal.id;
  return items.find((item) => item.activeHrefs.some((p) => matchPath(p, pathname)))?.id;
}
