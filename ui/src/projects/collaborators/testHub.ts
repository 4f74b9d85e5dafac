// A hub double for the project page's people and history tabs in unit tests: one project with its
// users, invitations (a name holding "nobody" is refused), role changes, removal, actions paged by
// cursor, task records paged by offset, and archive/restore. Every request is recorded.
import type { FakeHttpRequest } from '../../plugins/testing/plugin-doubles';
import type { HubProject, ProjectUser } from '../projects';

export interface HubRecord {
  method: string;
  path: string;
  query: string;
  body: unknown;
}

export interface PeopleHub {
  project: HubProject;
  users: ProjectUser[];
  requests: HubRecord[];
  /** Answers of change-role: true accepts, false refuses with 500. */
  acceptRoleChanges: boolean;
  /** While set, change-role answers wait for it. */
  holdRoleChanges?: Promise<void>;
  answer: (request: FakeHttpRequest) => { status: number; body: string } | undefined;
  sent: (path: string, method?: string) => HubRecord[];
}

export function peopleHub(project: HubProject, users: ProjectUser[], options: { actions?: number; taskRecords?: unknown[] } = {}): PeopleHub {
  const actions = Array.from({ length: options.actions ?? 0 }, (_, i) => ({ username: `user-${i}`, summary: `Action ${i + 1}`, timestamp: new Date(2026, 0, 1, 9, i % 60).toISOString() }));
  const hub: PeopleHub = {
    project: structuredClone(project),
    users: structuredClone(users),
    requests: [],
    acceptRoleChanges: true,
    sent: (path, method) => hub.requests.filter((r) => r.path === path && (method === undefined || r.method === method)),
    answer: (request) => {
      const url = new URL(request.url);
      const base = `/api/projects/${hub.project.id}`;
      if (!url.pathname.startsWith(base)) return undefined;
      const rest = url.pathname.slice(base.length);
      const body = request.body ? JSON.parse(new TextDecoder().decode(request.body as Uint8Array)) : undefined;
      hub.requests.push({ method: request.method, path: url.pathname, query: url.search, body });
      const json = (value: unknown, status = 200) => ({ status, body: JSON.stringify(value) });
      const q = url.searchParams;
      if (rest === '' && request.method === 'PATCH') {
        Object.assign(hub.project, body);
        return json(hub.project);
      }
      if (rest === '') return json(hub.project);
      if (rest.startsWith('/users')) {
        const offset = Number(q.get('offset') ?? 0);
        return json({ users: hub.users.slice(offset, offset + Number(q.get('limit') ?? 10)), totalUsers: hub.users.length });
      }
      if (rest === '/invite') {
        const grantee = String(body?.grantee ?? '');
        if (grantee.includes('nobody')) return json({ success: false, errorMessage: `User ${grantee} does not exist` });
        hub.users.push({ grantee, role: 'invited', updated_at: '2026-12-05T10:00:00Z' });
        return json({ grantee, projectId: hub.project.id });
      }
      if (rest === '/uninvite') {
        hub.users = hub.users.filter((user) => user.grantee !== body?.grantee);
        return json({ grantee: body?.grantee });
      }
      if (rest === '/change-role') {
        const settle = () => {
          if (!hub.acceptRoleChanges) return json({ success: false, errorMessage: 'Not now' }, 500);
          const user = hub.users.find((entry) => entry.grantee === body?.username);
          if (user) user.role = body.role;
          return json({ grantee: body?.username, role: body?.role });
        };
        // The plugin double awaits an answer; the harness's type knows only plain ones.
        return (hub.holdRoleChanges ? hub.holdRoleChanges.then(settle) : settle()) as ReturnType<typeof settle>;
      }
      if (rest === '/actions') {
        const start = q.get('cursor') ? Number(q.get('cursor')) : 0;
        const limit = Number(q.get('limit') ?? 100);
        const next = start + limit;
        return json({ results: actions.slice(start, next), ...(next < actions.length ? { cursor: String(next) } : {}) });
      }
      if (rest === '/tasks/v2') {
        const records = options.taskRecords ?? [];
        const offset = Number(q.get('offset') ?? 0);
        return json({ results: records.slice(offset, offset + Number(q.get('limit') ?? 12)), total: records.length });
      }
      if (rest.startsWith('/pod')) return json({ results: [], total: 0 });
      if (rest === '/task-definitions') return json({ results: [] });
      return json([]);
    },
  };
  return hub;
}
