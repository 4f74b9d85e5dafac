// The list both dataset pages share: search, count, cards in two columns, pager, placeholders,
// the error card and the empty states.
import type { ReactNode } from 'react';
import { Box, Pagination, Skeleton, Tab, Tabs, Typography } from '@mui/material';
import { Link as RouterLink, useNavigate } from 'react-router';
import { Card, Tag } from '../components/Labels';
import { Button } from '../components/Button';
import { Link } from '../components/Misc';
import { LoadErrorCard } from '../components/LoadErrorCard';
import { VirtualList } from '../components/VirtualList';
import { SearchField } from '../components/SearchField';
import { useConfig } from '../config/ConfigProvider';
import { useSession } from '../auth/AuthProvider';
import { openUrl } from '../plugins/opener';
import { DatasetStateBadge, DatasourceClassIcon } from './DatasetStateBadge';
import { countLine, offsetOfPage, pageCount, PAGE_SIZE, placeholderCount, type DatasetAdvancedDetails, type DatasetListItem, type DatasetsStatus, type HubDatasetRecord } from './listItems';
import { describeClass } from './datasourceClasses';
import { useDatasets } from './useDatasets';

/** Above this many cards the list renders only the rows in view. */
const VIRTUAL_FROM = 40;

export interface DatasetsListProps {
  username: string;
  status: DatasetsStatus;
  developerPanel?: ReactNode;
  connectDatasetButton?: ReactNode;
  getDatasetAdvancedDetails?: (record: HubDatasetRecord) => DatasetAdvancedDetails;
  isLoading?: boolean;
  /** The banner shown while a dataset connects. */
  connectingDataset?: ReactNode;
  limit?: number;
}

/** Names are unique per owner only: another owner's dataset may share one. */
const itemKey = (item: DatasetListItem) => `${item.podOwner}/${item.name}`;

export function DatasetCard({ item, archived }: { item: DatasetListItem; archived: boolean }) {
  const source = item.datasource ? describeClass(item.datasource) : undefined;
  return (
    <Card hover sx={{ height: '100%', display: 'flex', flexDirection: 'column', gap: 1.5 }} data-testid="dataset-card">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, minWidth: 0 }}>
        <Typography component="h3" variant="h6" sx={{ fontSize: 16, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          <RouterLink to={item.url} style={{ color: 'inherit' }}>
            {item.title}
          </RouterLink>
        </Typography>
        <DatasetStateBadge item={item} />
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap', mt: 'auto' }}>
        {archived && <Tag content="Archived" variant="grey" />}
        {source && (
          <Box component="span" data-testid="dataset-datasource" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5, fontSize: 13 }}>
            <DatasourceClassIcon icon={source.icon} />
            {source.label}
          </Box>
        )}
        <Typography component="span" variant="body2" color="text.secondary">
          {item.isLocal ? 'Local' : 'Remote'}
        </Typography>
      </Box>
    </Card>
  );
}

function Placeholders({ count }: { count: number }) {
  return (
    <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 2 }} aria-busy="true" aria-label="Loading datasets">
      {Array.from({ length: count }, (_, i) => (
        <Skeleton key={i} variant="rounded" height={96} data-testid="dataset-placeholder" />
      ))}
    </Box>
  );
}

function ErrorCard({ archived, details }: { archived: boolean; details: string }) {
  return <LoadErrorCard message={`There was an unexpected error while loading ${archived ? 'your archived datasets' : 'your datasets'}. Details: ${details}`} />;
}

function EmptyState({ archived, searching }: { archived: boolean; searching: boolean }) {
  const { settings } = useConfig();
  const navigate = useNavigate();
  const hint = 'Try adjusting your filters or search keywords, or connect a new dataset.';
  let heading: string;
  let lines: string[];
  if (archived) {
    heading = searching ? 'No archived datasets found' : 'No archived datasets';
    lines = searching ? [hint] : ['The datasets that you archive will appear here.', 'You can not run tasks on archived datasets.'];
  } else {
    heading = searching ? 'No datasets found' : 'Connect your first dataset';
    lines = searching ? [hint] : ['Securely connect your dataset using the Corvanta desktop app or Python SDK.', 'Data remains on your infrastructure and is never transferred without your consent.'];
  }
  return (
    <Box sx={{ textAlign: 'center', py: 6, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 1 }} data-testid="datasets-empty">
      <Typography component="h3" variant="h5">
        {heading}
      </Typography>
      {lines.map((line) => (
        <Typography key={line} color="text.secondary">
          {line}
        </Typography>
      ))}
      {!archived && !searching && (
        <>
          <Box sx={{ display: 'flex', gap: 1, mt: 2 }}>
            <Button variant="outlined" onClick={() => void openUrl(settings.sdkDocumentationUrl).catch(() => undefined)}>
              Use the SDK
            </Button>
            <Button onClick={() => void navigate('/datasets/connect-new-dataset')}>Connect dataset</Button>
          </Box>
          <Link href={settings.datasetsDocumentationUrl} showExternalIcon>
            Learn more about datasets
          </Link>
        </>
      )}
    </Box>
  );
}

function Cards({ items, archived }: { items: DatasetListItem[]; archived: boolean }) {
  if (items.length >= VIRTUAL_FROM) {
    const rows: DatasetListItem[][] = [];
    for (let i = 0; i < items.length; i += 2) rows.push(items.slice(i, i + 2));
    return (
      <VirtualList
        items={rows}
        label="Datasets"
        height={720}
        estimateRowHeight={112}
        rowKey={(row) => row.map(itemKey).join('|')}
        renderRow={(row) => (
          <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 2, pb: 2 }}>
            {row.map((item) => (
              <DatasetCard key={itemKey(item)} item={item} archived={archived} />
            ))}
          </Box>
        )}
      />
    );
  }
  return (
    <Box role="list" aria-label="Datasets" sx={{ display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 2 }}>
      {items.map((item) => (
        <Box role="listitem" key={itemKey(item)}>
          <DatasetCard item={item} archived={archived} />
        </Box>
      ))}
    </Box>
  );
}

export function DatasetsList({ username, status, developerPanel, connectDatasetButton, getDatasetAdvancedDetails, isLoading: outerLoading = false, connectingDataset, limit = PAGE_SIZE }: DatasetsListProps) {
  const session = useSession();
  const { items, total, filters, setSearchKey, setOffset, isLoading, error } = useDatasets({ username, status, limit, getDatasetAdvancedDetails });
  const archived = status === 'archived';
  const loading = outerLoading || isLoading || session.refreshTokenLoading;
  // Placeholders while the session is renewed or the first page loads.
  const placeholders = outerLoading || session.refreshTokenLoading || (isLoading && !items.length);
  const pages = pageCount(total ?? 0, limit);
  const page = Math.floor(Number(filters.offset) / limit) + 1;
  const count = countLine(total, filters.search, loading);
  const searching = filters.search !== '';

  let body: ReactNode;
  if (error) body = <ErrorCard archived={archived} details={error} />;
  else if (placeholders) body = <Placeholders count={placeholderCount(total ?? 0)} />;
  else if (!items.length) body = <EmptyState archived={archived} searching={searching} />;
  else body = <Cards items={items} archived={archived} />;

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      {developerPanel}
      <Typography variant="h2" component="h2">
        Datasets
      </Typography>
      {connectingDataset}
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, borderBottom: 1, borderColor: 'divider' }}>
        <Tabs value={archived ? '/datasets/archived' : '/datasets'} aria-label="Dataset lists">
          <Tab label="Owned" value="/datasets" component={RouterLink} to="/datasets" />
          <Tab label="Archived" value="/datasets/archived" component={RouterLink} to="/datasets/archived" />
        </Tabs>
        <Box sx={{ flex: 1 }} />
        {connectDatasetButton}
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
        <SearchField label="Search datasets" testId="dataset-search" onSearch={setSearchKey} width={320} />
      </Box>
      {count !== undefined && (
        <Typography variant="body2" color="text.secondary" data-testid="datasets-count" aria-live="polite">
          {count}
        </Typography>
      )}
      {body}
      {pages > 1 && !error && (
        <Pagination
          count={pages}
          page={Math.min(page, pages)}
          boundaryCount={1}
          siblingCount={1}
          onChange={(_, next: number) => setOffset(offsetOfPage(next, limit))}
          sx={{ alignSelf: 'center' }}
          aria-label="Dataset pages"
        />
      )}
    </Box>
  );
}
