// The Activity tab: the project's task runs as the hub records them, 12 a page.
import { useState } from 'react';
import { Box, Tooltip } from '@mui/material';
import InfoOutlined from '@mui/icons-material/InfoOutlined';
import { useApiGet } from '../../api/hooks';
import { Table, type Column } from '../../components/Table';
import { ACTIVITY_PAGE_SIZE, activityPath, datasetsText } from '../history/historyPaging';
import { LoadWarning, Pager, TimeCell } from '../history/TabParts';
import type { ProjectTabProps } from './tabProps';

interface TaskRecord {
  id?: string;
  timestamp?: string;
  firstTimestamp?: string;
  datasetIds?: unknown;
  activity?: string;
  status?: string;
  statusReason?: string;
}

type Row = TaskRecord & { position: number };

const COLUMNS: Column<Row>[] = [
  { key: 'last', header: 'Last recorded event', cell: (record) => <TimeCell value={record.timestamp} /> },
  { key: 'first', header: 'Task initiated', cell: (record) => <TimeCell value={record.firstTimestamp} /> },
  { key: 'datasets', header: 'Datasets', cell: (record) => datasetsText(record.datasetIds) },
  { key: 'activity', header: 'Activity', cell: (record) => record.activity },
  {
    key: 'status',
    header: 'Status',
    cell: (record) => (
      <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
        {record.status}
        {record.statusReason && (
          <Tooltip title={record.statusReason}>
            <InfoOutlined tabIndex={0} aria-label={record.statusReason} sx={{ fontSize: 16, color: 'text.secondary' }} />
          </Tooltip>
        )}
      </Box>
    ),
  },
];

export default function ActivityTab({ projectId }: ProjectTabProps) {
  const [page, setPage] = useState(1);
  const records = useApiGet<{ results?: TaskRecord[]; total?: number }>({
    url: activityPath(projectId, page),
    swrOptions: { revalidateOnFocus: false, revalidateOnReconnect: false, revalidateIfStale: false },
  });
  if (records.error) return <LoadWarning heading="Issue loading project activity" text="There's a problem loading project activity. Try refreshing the page." />;
  const first = (page - 1) * ACTIVITY_PAGE_SIZE;
  const rows: Row[] = (records.data?.results ?? []).map((record, index) => ({ ...record, position: first + index }));
  const total = records.data?.total ?? 0;
  return (
    <Box data-testid="tab-body-activity" sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Box data-testid="activity-history-table">
        <Table columns={COLUMNS} rows={rows} rowKey={(row) => String(row.position)} isLoading={records.isLoading && !records.data} />
      </Box>
      <Pager count={Math.ceil(total / ACTIVITY_PAGE_SIZE)} page={page} onChange={setPage} label="Activity pages" />
    </Box>
  );
}
