// The History tab: the project's audit trail, 12 rows a page over the actions read so far.
import { Box, Typography } from '@mui/material';
import { Table, type Column } from '../../components/Table';
import { HISTORY_ROWS_PER_PAGE, historyPageCount, rowsOfPage, type ProjectAction } from '../history/historyPaging';
import { LoadWarning, Pager, TimeCell } from '../history/TabParts';
import { useProjectHistory } from '../history/useProjectHistory';
import type { ProjectTabProps } from './tabProps';

type Row = ProjectAction & { position: number };

const COLUMNS: Column<Row>[] = [
  { key: 'user', header: 'User', width: '30%', cell: (action) => action.username },
  { key: 'history', header: 'History', cell: (action) => action.summary },
  { key: 'time', header: 'Time', width: '1%', cell: (action) => <TimeCell value={action.timestamp} /> },
];

export default function HistoryTab({ projectId }: ProjectTabProps) {
  const { state, page, goToPage } = useProjectHistory(projectId);
  if (state.error !== undefined) {
    return <LoadWarning heading="Issue loading project history" text="There's a problem loading project history. Try refreshing the page." />;
  }
  const first = (page - 1) * HISTORY_ROWS_PER_PAGE;
  const rows: Row[] = rowsOfPage(state, page).map((action, index) => ({ ...action, position: first + index }));
  if (state.started && state.actions.length === 0) {
    return (
      <Typography color="text.secondary" sx={{ py: 4, textAlign: 'center' }}>
        There is no history available for this project.
      </Typography>
    );
  }
  return (
    <Box data-testid="tab-body-history" sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Box data-testid="activity-history-table">
        <Table columns={COLUMNS} rows={rows} rowKey={(row) => String(row.position)} isLoading={state.reading && rows.length === 0} />
      </Box>
      <Pager count={historyPageCount(state)} page={page} onChange={goToPage} label="History pages" />
    </Box>
  );
}
