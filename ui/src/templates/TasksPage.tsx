// `/tasks`: the task templates of the user and of the platform account, 8 a page, by type and
// title.
import { useMemo, useState } from 'react';
import { Box, Pagination, Skeleton, Typography } from '@mui/material';
import { Link as RouterLink, useNavigate } from 'react-router';
import { useApiGet } from '../api/hooks';
import { useSession } from '../auth/AuthProvider';
import { Button } from '../components/Button';
import { CheckboxSelect } from '../components/CheckboxSelect';
import { Card, Tag } from '../components/Labels';
import { Link } from '../components/Misc';
import { PageHeading } from '../components/PageHeading';
import { SearchField } from '../components/SearchField';
import { cutText } from '../components/Text';
import { useConfig } from '../config/ConfigProvider';
import { GenericLoadErrorCard } from '../projects/ProjectsPage';
import { offeredTaskTypes, taskTypeName } from '../tasks/taskTypes';
import { useFlagEnabled } from '../telemetry/flags';
import { useTitle } from '../util/useTitle';
import {
  countText,
  initialTemplateFilters,
  templateFiltersActive,
  templateHref,
  templateListPath,
  TEMPLATES_PAGE_SIZE,
  withTemplateSearch,
  withTemplateTypes,
  type TemplateListAnswer,
} from './templates';

const SELECTION_SHOWN = 15;

function TemplateCards({ answer, loading }: { answer: TemplateListAnswer | undefined; loading: boolean }) {
  if (loading && !answer)
    return (
      <Box sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr', md: '1fr 1fr' }, gap: 2 }}>
        {Array.from({ length: 4 }, (_, i) => (
          <Skeleton key={i} variant="rounded" height={150} />
        ))}
      </Box>
    );
  return (
    <Box component="ul" sx={{ listStyle: 'none', p: 0, m: 0, display: 'grid', gridTemplateColumns: { xs: '1fr', md: '1fr 1fr' }, gap: 2 }} aria-label="Task templates">
      {(answer?.results ?? []).map((template) => (
        <Box component="li" key={template.id}>
          <Card hover sx={{ height: '100%', display: 'flex', flexDirection: 'column' }} data-testid="task-template-card">
            <Box component={RouterLink} to={templateHref(template.id)} sx={{ color: 'inherit', textDecoration: 'none', display: 'flex', flexDirection: 'column', gap: 0.5, flex: 1 }}>
              <Typography variant="h6" component="h3">
                {template.title}
              </Typography>
              <Typography variant="body2" color="text.secondary">
                {template.ownerUsername}
              </Typography>
              <Typography sx={{ display: '-webkit-box', WebkitLineClamp: 4, WebkitBoxOrient: 'vertical', overflow: 'hidden', flex: 1 }}>{template.description}</Typography>
              <Box>{taskTypeName(template.type) && <Tag content={taskTypeName(template.type)} />}</Box>
            </Box>
          </Card>
        </Box>
      ))}
    </Box>
  );
}

function EmptyState({ filtered }: { filtered: boolean }) {
  const { settings } = useConfig();
  if (filtered)
    return (
      <Box sx={{ textAlign: 'center', py: 6 }}>
        <Typography variant="h6" component="h3">
          No tasks found
        </Typography>
        <Typography color="text.secondary">Try adjusting your filters or search keywords.</Typography>
      </Box>
    );
  return (
    <Box sx={{ textAlign: 'center', py: 6, maxWidth: 640, mx: 'auto' }}>
      <Typography variant="h6" component="h3">
        Tasks define the details of the data processing which takes place as part of a project
      </Typography>
      <Typography color="text.secondary">It doesn’t look like you’ve defined any tasks yet.</Typography>
      <Typography color="text.secondary">Anyone can create a task for others to associate to their projects.</Typography>
      <Typography color="text.secondary">
        Read more about defining tasks <Link href={settings.taskTemplatesDocumentationUrl}>here</Link>.
      </Typography>
    </Box>
  );
}

export function TasksPage() {
  useTitle('Tasks - Corvanta');
  const session = useSession();
  const navigate = useNavigate();
  const canCreate = useFlagEnabled('createTaskTemplateUiEnabled');
  const [filters, setFilters] = useState(initialTemplateFilters);
  const reportSearch = (search: string) => setFilters((current) => withTemplateSearch(current, search));
  const username = session.username;
  const list = useApiGet<TemplateListAnswer>(username ? templateListPath(filters, username) : null);
  const typeOptions = useMemo(() => offeredTaskTypes().map((type) => ({ value: type.value, label: type.displayName })), []);
  if (!username) return null;

  const loading = list.isLoading || session.refreshTokenLoading;
  const total = list.data?.total;
  const pages = Math.ceil((total ?? 0) / TEMPLATES_PAGE_SIZE);
  const filtered = templateFiltersActive(filters);
  const empty = !loading && !list.error && (list.data?.results ?? []).length === 0;

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <PageHeading
        heading="Tasks"
        tabs={[{ value: '/tasks', label: 'Task Templates' }]}
        selectedTab="/tasks"
        onTabChange={(to) => void navigate(to)}
        actions={canCreate ? <Button onClick={() => void navigate('/tasks/create-task')}>Create task</Button> : undefined}
      />
      {(filtered || (total ?? 1) > 0) && (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, flexWrap: 'wrap' }}>
          <Typography component="p" sx={{ flex: 1 }} data-testid="task-templates-count">
            {loading ? '' : countText(total ?? 0)}
          </Typography>
          <Box data-testid="task-templates-filter-select">
            <CheckboxSelect
              label="Type"
              options={typeOptions}
              value={filters.types}
              onChange={(types) => setFilters((current) => withTemplateTypes(current, types))}
              renderValue={(selected) => cutText(selected.map((value) => taskTypeName(value) ?? value).join(', '), SELECTION_SHOWN)}
            />
          </Box>
          <SearchField label="Search task templates" onSearch={reportSearch} />
        </Box>
      )}
      {list.error ? <GenericLoadErrorCard entity="your task templates" error={list.error.message} /> : empty ? <EmptyState filtered={filtered} /> : <TemplateCards answer={list.data} loading={loading} />}
      {pages > 1 && !list.error && (
        <Pagination count={pages} page={Math.min(filters.page, pages)} onChange={(_, page: number) => setFilters((current) => ({ ...current, page }))} sx={{ alignSelf: 'center' }} aria-label="Task template pages" />
      )}
    </Box>
  );
}
