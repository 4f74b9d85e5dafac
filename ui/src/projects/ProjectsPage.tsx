// `/projects`, `/projects/demo` and `/projects/archived`: one list view with its tabs, the demo
// billboard, the role filter and search, the rows and their pages, the empty views and the load
// error cards.
import { memo, useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  Box,
  IconButton,
  Pagination,
  Skeleton,
  Tab,
  Table,
  TableBody,
  TableCell,
  TableRow,
  Tabs,
  Tooltip,
  Typography,
  useMediaQuery,
} from '@mui/material';
import { useTheme } from '@mui/material/styles';
import CloseIcon from '@mui/icons-material/Close';
import ArrowForward from '@mui/icons-material/ArrowForward';
import { Link as RouterLink, useLocation, useNavigate } from 'react-router';
import { useApiGet } from '../api/hooks';
import { useSession } from '../auth/AuthProvider';
import { Button } from '../components/Button';
import { Card, Chip, Tag } from '../components/Labels';
import { Link } from '../components/Misc';
import { CheckboxSelect } from '../components/CheckboxSelect';
import { LoadErrorCard } from '../components/LoadErrorCard';
import { useTitle } from '../util/useTitle';
import { SearchField } from '../components/SearchField';
import { cutText } from '../components/Text';
import { useConfig } from '../config/ConfigProvider';
import { DeveloperPanel } from '../frame/DeveloperPanel';
import { useProxyDialog } from '../frame/ProxyDialog';
import { relaunch } from '../plugins/process';
import { useTaskStatus } from '../tasks/taskRunContext';
import { logger } from '../telemetry/logger';
import { ProjectImage } from './ProjectImage';
import {
  billboardHidden,
  demoDotShown,
  featuredProjects,
  filtersActive,
  hideBillboard,
  initialProjectFilters,
  markDemoProjectsSeen,
  offsetOfPage,
  PLATFORM_ACCOUNT,
  projectsListPath,
  PROJECTS_TAB_PATHS,
  ROLE_FILTER_OPTIONS,
  tabOfPath,
  toProjectListItem,
  withRoles,
  withSearch,
  type HubProject,
  type ProjectFilters,
  type ProjectListAnswer,
  type ProjectListItem,
  type ProjectsTab,
  type RowTag,
} from './projects';

export const CREATE_PROJECT_PATH = '/projects/create-project';

/** The pink card of a list that could not be read (also the templates list's). */
export function GenericLoadErrorCard({ entity, error }: { entity: string; error?: string }) {
  return <LoadErrorCard heading="Unexpected error" testId="load-error" message={`There was an unexpected error while loading ${entity}.${error ? ` Details: ${error}` : ''}`} />;
}

export function ConnectionErrorCard() {
  const { settings } = useConfig();
  const { setDisplayProxyConfig } = useProxyDialog();
  const restart = () => void relaunch().catch((error: unknown) => logger.error('The application could not restart', undefined, error));
  return (
    <Card variant="error" role="alert" data-testid="connection-error" sx={{ textAlign: 'center', py: 4 }}>
      <Typography component="h3" variant="h5">
        Connection error
      </Typography>
      <Typography sx={{ mt: 1 }}>There was an error connecting to Corvanta. Please restart this</Typography>
      <Typography>application and try again.</Typography>
      <Button sx={{ mt: 2 }} onClick={restart}>
        Restart app
      </Button>
      <Typography sx={{ mt: 2 }}>
        {'If the issue still persists, please '}
        <Link href={settings.contactUrl} showExternalIcon>
          contact us
        </Link>
      </Typography>
      <Button variant="text" sx={{ mt: 1 }} onClick={() => setDisplayProxyConfig(true)}>
        Configure proxy
      </Button>
    </Card>
  );
}

function UserChip({ name }: { name?: string }) {
  if (!name) return null;
  return (
    <Box component="span" data-testid="user-chip" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5, fontSize: 13, color: 'text.secondary' }}>
      {name === PLATFORM_ACCOUNT && <Box component="span" aria-hidden sx={{ width: 12, height: 12, borderRadius: '50%', bgcolor: 'primary.main' }} />}
      {name}
    </Box>
  );
}

export function RowTagView({ tag }: { tag: RowTag }) {
  switch (tag.kind) {
    case 'role':
      return <Tag content={tag.label} variant={tag.variant} bullet={tag.bullet} />;
    case 'tag':
      return <Tag content={tag.label} />;
    case 'datasets':
      return <Tag content={String(tag.count)} variant="grey" tooltip={tag.tooltip} />;
    case 'running':
      return <Tag content={tag.label} variant="purple" isLoading />;
  }
}

const clamp = (lines: number) => ({ display: '-webkit-box', WebkitLineClamp: lines, WebkitBoxOrient: 'vertical' as const, overflow: 'hidden' });

function DemoBadge() {
  return (
    <Box component="span" aria-label="Demo project" sx={{ position: 'absolute', left: 2, bottom: 2, px: 0.5, fontSize: 10, borderRadius: 0.5, bgcolor: 'grey.900', color: '#fff' }}>
      Demo
    </Box>
  );
}

// Memoised: the list page renders again for every task event (the running chip), the rows only
// when they change.
const ProjectRows = memo(function ProjectRows({ items, loading }: { items: ProjectListItem[]; loading: boolean }) {
  const navigate = useNavigate();
  if (loading && !items.length) {
    return (
      <Box aria-busy="true" aria-label="Loading projects">
        {Array.from({ length: 4 }, (_, i) => (
          <Skeleton key={i} variant="rounded" height={58} sx={{ mb: 1 }} data-testid="project-placeholder" />
        ))}
      </Box>
    );
  }
  return (
    <Table aria-label="Projects" size="small">
      <TableBody>
        {items.map((item) => (
          <TableRow
            key={item.id}
            hover
            data-testid="project-row"
            tabIndex={0}
            onClick={() => void navigate(item.href)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') void navigate(item.href);
            }}
            sx={{ cursor: 'pointer' }}
          >
            <TableCell sx={{ width: '5%' }}>
              <Box sx={{ position: 'relative', width: 58, height: 58 }}>
                <ProjectImage url={item.imageUrl} size={58} />
                {item.isDemo && <DemoBadge />}
              </Box>
            </TableCell>
            <TableCell sx={{ width: '30%' }}>
              <Typography component="span" sx={{ fontWeight: 600, ...clamp(2) }} data-testid="project-title">
                <RouterLink to={item.href} style={{ color: 'inherit', textDecoration: 'none' }} onClick={(event) => event.stopPropagation()}>
                  {item.title}
                </RouterLink>
              </Typography>
              <UserChip name={item.owner} />
            </TableCell>
            <TableCell sx={{ width: '30%' }}>
              <Typography variant="body2" color="text.secondary" sx={clamp(2)}>
                {item.description}
              </Typography>
            </TableCell>
            <TableCell sx={{ width: '35%' }} align="right">
              <Box sx={{ display: 'inline-flex', gap: 0.5, flexWrap: 'wrap', justifyContent: 'flex-end' }} data-testid="project-tags">
                {item.isDemo && <Tag content="Demo" variant="grey" />}
                {item.tags.map((tag, i) => (
                  <RowTagView key={i} tag={tag} />
                ))}
              </Box>
            </TableCell>
          </TableRow>
        ))}
      </TableBody>
    </Table>
  );
});

const FILTER_HINT = 'Try adjusting your filters or search keywords.';

function EmptyView({ tab, filtered }: { tab: ProjectsTab; filtered: boolean }) {
  let heading: string;
  let body: ReactNode;
  if (tab === 'demo') {
    heading = 'No demo projects';
    body = <Typography color="text.secondary">{filtered ? FILTER_HINT : 'There are no demo projects available.'}</Typography>;
  } else if (tab === 'archived') {
    heading = 'No archived projects';
    body = filtered ? (
      <Typography color="text.secondary">{FILTER_HINT}</Typography>
    ) : (
      <>
        <Typography color="text.secondary">You do not have any archived projects.</Typography>
        <Typography color="text.secondary">You can not link datasets or run tasks on an archived project.</Typography>
      </>
    );
  } else if (filtered) {
    heading = 'No projects found';
    body = <Typography color="text.secondary">{FILTER_HINT}</Typography>;
  } else {
    heading = 'No projects yet';
    body = (
      <>
        <Typography color="text.secondary">
          {'Join a '}
          <Link to={PROJECTS_TAB_PATHS.demo}>demo project</Link>
          {' or '}
          <Link to={CREATE_PROJECT_PATH}>create your own</Link>
        </Typography>
        <Typography color="text.secondary">to get started with Corvanta.</Typography>
      </>
    );
  }
  return (
    <Box sx={{ textAlign: 'center', py: 6 }} data-testid="projects-empty">
      <Typography component="h3" variant="h5" sx={{ mb: 1 }}>
        {heading}
      </Typography>
      {body}
    </Box>
  );
}

function useBillboardLayout() {
  const theme = useTheme();
  const tablet = useMediaQuery(theme.breakpoints.up('sm'));
  const laptop = useMediaQuery(theme.breakpoints.up('md'));
  const large = useMediaQuery(theme.breakpoints.up('xl'));
  if (large) return { cards: 3, height: 160 };
  if (laptop) return { cards: 3, height: 140 };
  if (tablet) return { cards: 2, height: 120 };
  return { cards: 1, height: 120 };
}

function DemoBillboard({ username, featured }: { username: string; featured: HubProject[] }) {
  const navigate = useNavigate();
  const [hidden, setHidden] = useState(() => billboardHidden(username));
  const { cards, height } = useBillboardLayout();
  if (hidden || !featured.length) return null;
  return (
    <Card data-testid="demo-billboard" component="section" aria-labelledby="demo-billboard-heading">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 2 }}>
        <Typography id="demo-billboard-heading" component="h3" variant="h6" sx={{ flex: 1 }}>
          Join a demo project to start training or analysis
        </Typography>
        <IconButton aria-label="View all demo projects" onClick={() => void navigate(PROJECTS_TAB_PATHS.demo)}>
          <ArrowForward />
        </IconButton>
        <IconButton
          aria-label="Close"
          onClick={() => {
            hideBillboard(username);
            setHidden(true);
          }}
        >
          <CloseIcon />
        </IconButton>
      </Box>
      <Box sx={{ display: 'grid', gridTemplateColumns: `repeat(${cards}, minmax(0, 1fr))`, gap: 2 }}>
        {featured.slice(0, cards).map((project) => {
          const item = toProjectListItem(project);
          return (
            <Card key={project.id} hover sx={{ p: 0, overflow: 'hidden' }} data-testid="billboard-card">
              <RouterLink to={item.href} style={{ color: 'inherit', textDecoration: 'none', display: 'block' }}>
                <Box sx={{ position: 'relative' }}>
                  <ProjectImage url={item.imageUrl} height={height} alt="Dashboard header illustration" />
                  <DemoBadge />
                </Box>
                <Box sx={{ p: 1.5 }}>
                  <Typography sx={{ fontWeight: 600 }}>{item.title}</Typography>
                  <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap', mt: 1 }}>
                    {item.tags.map((tag, i) => (
                      <RowTagView key={i} tag={tag} />
                    ))}
                  </Box>
                </Box>
              </RouterLink>
            </Card>
          );
        })}
      </Box>
    </Card>
  );
}

function RoleSelect({ value, onChange }: { value: string[]; onChange: (roles: string[]) => void }) {
  const shown = (selected: string[]) =>
    cutText(selected.map((role) => ROLE_FILTER_OPTIONS.find((option) => option.value === role)?.label ?? role).join(', '), 12);
  return <CheckboxSelect label="Status" options={ROLE_FILTER_OPTIONS} value={value} onChange={onChange} renderValue={shown} />;
}

export function ProjectsPage() {
  const location = useLocation();
  const tab = tabOfPath(location.pathname);
  // Each visit (and each tab) starts with fresh filters.
  return <ProjectsList key={tab} tab={tab} />;
}

function ProjectsList({ tab }: { tab: ProjectsTab }) {
  useTitle('Projects - Corvanta');
  const session = useSession();
  const username = session.username;
  const navigate = useNavigate();
  const taskStatus = useTaskStatus();
  const [filters, setFilters] = useState<ProjectFilters>(initialProjectFilters);
  const reportSearch = (search: string) => setFilters((current) => withSearch(current, search));

  const ready = !!username;
  const list = useApiGet<ProjectListAnswer>(ready ? projectsListPath(tab, filters) : null);
  const activeCount = useApiGet<ProjectListAnswer>(ready ? projectsListPath('projects', initialProjectFilters()) : null);
  const demoFirst = useApiGet<ProjectListAnswer>(ready ? projectsListPath('demo', initialProjectFilters()) : null);
  const featured = useMemo(() => featuredProjects(demoFirst.data?.projects), [demoFirst.data]);
  // On the demo tab the projects are being seen (the record is written below).
  const dot = username && tab !== 'demo' ? demoDotShown(username, featured) : false;

  // Showing the demo projects records them as seen, so the tab's dot clears.
  useEffect(() => {
    if (tab === 'demo' && username && featured.length) {
      markDemoProjectsSeen(username, featured);
    }
  }, [tab, username, featured]);

  const runningProjectId = taskStatus.status === 'running' ? taskStatus.projectId : undefined;
  const items = useMemo(() => (list.data?.projects ?? []).map((project) => toProjectListItem(project, tab === 'projects' ? runningProjectId : undefined)), [list.data, runningProjectId, tab]);
  const loading = list.isLoading || session.refreshTokenLoading;
  const total = list.data?.totalProjects ?? 0;
  const pages = Math.ceil(total / filters.limit);
  const page = Math.floor(filters.offset / filters.limit) + 1;
  const filtered = filtersActive(tab, filters);

  if (!username) return null;

  let body: ReactNode;
  if (list.error) body = tab === 'projects' ? <ConnectionErrorCard /> : <GenericLoadErrorCard entity="your projects" error={list.error.message} />;
  else if (!loading && !items.length) body = <EmptyView tab={tab} filtered={filtered} />;
  else body = <ProjectRows items={items} loading={loading} />;

  const countChip = (value: number | undefined) => (value ? <Chip content={value} /> : null);
  const tabLabel = (label: string, extra: ReactNode) => (
    <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: 1 }}>
      {label}
      {extra}
    </Box>
  );

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <DeveloperPanel />
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
        <Typography variant="h2" component="h2" sx={{ flex: 1 }}>
          Projects
        </Typography>
        <Button onClick={() => void navigate(CREATE_PROJECT_PATH)}>Create project</Button>
      </Box>
      <Tabs value={PROJECTS_TAB_PATHS[tab]} aria-label="Project lists" sx={{ borderBottom: 1, borderColor: 'divider' }}>
        <Tab value={PROJECTS_TAB_PATHS.projects} component={RouterLink} to={PROJECTS_TAB_PATHS.projects} label={tabLabel('Projects', countChip(activeCount.data?.totalProjects))} data-testid="tab-projects" />
        <Tab
          value={PROJECTS_TAB_PATHS.demo}
          component={RouterLink}
          to={PROJECTS_TAB_PATHS.demo}
          data-testid="tab-demo"
          label={tabLabel(
            'Demo Projects',
            <>
              {countChip(demoFirst.data?.totalProjects)}
              {dot && (
                <Tooltip title="New updates">
                  <Box component="span" data-testid="demo-dot" aria-label="Demo projects changed" sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: 'error.main' }} />
                </Tooltip>
              )}
            </>,
          )}
        />
        <Tab value={PROJECTS_TAB_PATHS.archived} component={RouterLink} to={PROJECTS_TAB_PATHS.archived} label="Archived" data-testid="tab-archived" />
      </Tabs>
      {tab === 'projects' && <DemoBillboard username={username} featured={featured} />}
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, flexWrap: 'wrap' }}>
        <Typography component="h3" variant="h6" sx={{ flex: 1 }}>
          {tab === 'demo' ? 'All demo projects' : 'My projects'}
        </Typography>
        {tab !== 'demo' && <RoleSelect value={filters.roles} onChange={(roles) => setFilters((current) => withRoles(current, roles))} />}
        <SearchField label="Search projects" testId="project-search" onSearch={reportSearch} />
      </Box>
      {body}
      {pages > 1 && !list.error && (
        <Pagination
          count={pages}
          page={Math.min(page, pages)}
          onChange={(_, next: number) => setFilters((current) => ({ ...current, offset: offsetOfPage(next, current.limit) }))}
          sx={{ alignSelf: 'center' }}
          aria-label="Project pages"
        />
      )}
    </Box>
  );
}
