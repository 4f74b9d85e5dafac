// `/models`: the signed-in user's models, 8 a page, with their open access requests.
import { useState } from 'react';
import { Box, Pagination, Skeleton, Typography } from '@mui/material';
import { Link as RouterLink, useNavigate } from 'react-router';
import { useApiGet } from '../api/hooks';
import { useSession } from '../auth/AuthProvider';
import { Button } from '../components/Button';
import { Card, Chip } from '../components/Labels';
import { LoadErrorCard } from '../components/LoadErrorCard';
import { Link } from '../components/Misc';
import { PageHeading } from '../components/PageHeading';
import { SearchField } from '../components/SearchField';
import { useConfig } from '../config/ConfigProvider';
import { useTitle } from '../util/useTitle';
import { modelCountText, modelListPath, MODELS_PAGE_SIZE, toModelListItem, type ModelListAnswer, type ModelRequestsAnswer } from './models';

// Neither list is read again on focus, reconnection or staleness.
const READ_ONCE = { revalidateOnFocus: false, revalidateOnReconnect: false, revalidateIfStale: false };
const CREATE_MODEL_PATH = '/models/create-model';

function EmptyState({ searching }: { searching: boolean }) {
  const { settings } = useConfig();
  const navigate = useNavigate();
  if (searching)
    return (
      <Box sx={{ textAlign: 'center', py: 6 }}>
        <Typography variant="h6" component="h3">
          No models found
        </Typography>
        <Typography color="text.secondary">Try adjusting your filters or search keywords.</Typography>
      </Box>
    );
  return (
    <Box sx={{ textAlign: 'center', py: 6, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 1 }}>
      <Typography variant="h6" component="h3">
        Add a model to use in a task
      </Typography>
      <Typography color="text.secondary">Models are executed within tasks, subject to the model owner’s approval for project use.</Typography>
      <Button onClick={() => void navigate(CREATE_MODEL_PATH)}>Create model</Button>
      <Link href={settings.modelsDocumentationUrl}>Learn more about models</Link>
    </Box>
  );
}

export function ModelsPage() {
  useTitle('Models - Corvanta');
  const session = useSession();
  const navigate = useNavigate();
  const [offset, setOffset] = useState(0);
  const [search, setSearch] = useState('');
  const reportSearch = (next: string) => {
    setSearch(next);
    setOffset(0);
  };
  const username = session.username;
  const list = useApiGet<ModelListAnswer>({ url: username ? modelListPath(offset, search, username) : null, swrOptions: READ_ONCE });
  const requests = useApiGet<ModelRequestsAnswer>({ url: username ? '/api/models/requests' : null, swrOptions: READ_ONCE });
  if (!username) return null;

  const loading = list.isLoading || session.refreshTokenLoading;
  const total = list.data?.total ?? 0;
  const pages = Math.ceil(total / MODELS_PAGE_SIZE);
  const items = (list.data?.results ?? []).map((model) => toModelListItem(model, username, requests.error ? undefined : requests.data?.modelRequests));

  let body;
  if (list.error)
    body = (
      <LoadErrorCard
        message={
          <>
            {`There was an unexpected error while loading models. Details: ${list.error.message}`}{' '}
            <Button variant="text" size="sm" onClick={() => window.location.reload()}>
              Try again
            </Button>
          </>
        }
      />
    );
  else if (loading)
    body = (
      <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 2 }} aria-busy="true" aria-label="Loading models">
        {Array.from({ length: 4 }, (_, i) => (
          <Skeleton key={i} variant="rounded" height={120} />
        ))}
      </Box>
    );
  else if (!items.length) body = <EmptyState searching={search !== ''} />;
  else
    body = (
      <Box component="ul" aria-label="Models" sx={{ listStyle: 'none', p: 0, m: 0, display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 2 }}>
        {items.map((item) => (
          <Box component="li" key={item.title}>
            <Card hover sx={{ height: '100%' }} data-testid="model-card">
              <Box component={RouterLink} to={item.href} sx={{ color: 'inherit', textDecoration: 'none', display: 'flex', flexDirection: 'column', gap: 0.5 }}>
                <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1 }}>
                  <Typography variant="h6" component="h3" sx={{ flex: 1 }}>
                    {item.title}
                  </Typography>
                  {item.pendingRequests !== undefined && (
                    <Box component="span" data-testid={`${item.title}-pending-requests-chip`} aria-label={`${item.pendingRequests} open access requests`}>
                      <Chip content={item.pendingRequests} />
                    </Box>
                  )}
                </Box>
                <Typography variant="body2" color="text.secondary">{`Version ${item.version}`}</Typography>
                <Typography sx={{ display: '-webkit-box', WebkitLineClamp: 4, WebkitBoxOrient: 'vertical', overflow: 'hidden' }}>{item.description}</Typography>
              </Box>
            </Card>
          </Box>
        ))}
      </Box>
    );

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <PageHeading
        heading="Models"
        tabs={[{ value: 'models-tab', label: <span data-testid="models-tab">Models</span> }]}
        selectedTab="models-tab"
        actions={<Button onClick={() => void navigate(CREATE_MODEL_PATH)}>Create model</Button>}
      />
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
        <Typography variant="body2" color="text.secondary" sx={{ flex: 1 }} data-testid="models-count" aria-live="polite">
          {loading ? '' : modelCountText(total)}
        </Typography>
        <SearchField label="Search models" onSearch={reportSearch} />
      </Box>
      {body}
      {pages > 1 && !list.error && (
        <Pagination count={pages} page={Math.floor(offset / MODELS_PAGE_SIZE) + 1} onChange={(_, page: number) => setOffset((page - 1) * MODELS_PAGE_SIZE)} sx={{ alignSelf: 'center' }} aria-label="Model pages" />
      )}
    </Box>
  );
}
