import { useMemo, useState } from 'react';
import { Box, Pagination, Skeleton, Table, TableBody, TableCell, TableHead, TableRow, TableSortLabel, TextField as MuiTextField, Typography } from '@mui/material';
import CloudOutlined from '@mui/icons-material/CloudOutlined';
import ComputerOutlined from '@mui/icons-material/ComputerOutlined';
import Storage from '@mui/icons-material/Storage';
import { useApiContext } from '../../api/ApiProvider';
import { Button } from '../../components/Button';
import { Tag } from '../../components/Labels';
import { Link } from '../../components/Misc';
import { Modal } from '../../components/Modal';
import { useDebounced } from '../../components/Select';
import { DatasetStateBadge } from '../../datasets/DatasetStateBadge';
import { useLocalDatasets, useLocalDatasetsView } from '../../datasets/localView';
import type { TaskDefinitionEntry } from '../../orchestrator/client';
import { useLocalPod } from '../../pods/LocalPodProvider';
import { LinkDatasetDialog } from '../datasetsTab/LinkDatasetDialog';
import { useCompatibilityCheck } from '../datasetsTab/useCompatibilityCheck';
import {
  connectingRow,
  datasetLink,
  datasetRows,
  emptyTableTitle,
  lastOnlineText,
  LINK_ARCHIVED,
  LINK_ARCHIVED_EMPTY,
  linkedCountText,
  recordsText,
  unlinkDisabledReason,
  type DatasetRow,
} from '../datasetsTab/datasetsTab';
import { useLinkedDatasets, useProjectAction, useProjectDetails, useTaskDefinitions } from '../useProject';
import type { ProjectTabProps } from './tabProps';

const PAGE_SIZE = 20;
const SORT_COLUMN = 'lastOnline';

export default function DatasetsTab({ projectId }: ProjectTabProps) {
  const username = useApiContext().session.username ?? '';
  const { isProjectOwner, isArchived } = useProjectDetails(projectId);
  const linked = useLinkedDatasets(projectId, PAGE_SIZE);
  const { taskDetails, taskDefinitions } = useTaskDefinitions(projectId);
  const local = useLocalDatasets();
  const pod = useLocalPod();
  const unlink = useProjectAction('unlinkDataset', projectId);
  const checkCompatibility = useCompatibilityCheck(projectId, taskDefinitions as TaskDefinitionEntry[] | undefined);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [unlinking, setUnlinking] = useState<DatasetRow | null>(null);
  const [sort, setSort] = useState<'asc' | 'desc' | undefined>();
  const [page, setPage] = useState(1);
  const [searchText, setSearchText] = useState(linked.datasetSearchKeyword);
  const reportSearch = useDebounced((text: string) => {
    setPage(1);
    setSort(undefined);
    linked.setDatasetSearchKeyword(text);
  });

  const view = useLocalDatasetsView(username);
  const connecting = connectingRow(pod.connectingDataset, projectId, username);
  const rows = useMemo(() => datasetRows(linked.linkedDatasets, view, connecting), [linked.linkedDatasets, view, connecting]);
  const ownLinkedNames = useMemo(() => linked.linkedDatasets.filter((d) => d.podOwner === username).map((d) => d.name), [linked.linkedDatasets, username]);
  const loadedOnce = !linked.linkedDatasetsLoading || linked.linkedDatasets.length > 0;
  const pages = Math.ceil(linked.totalLinkedDatasets / PAGE_SIZE);

  const linkButton = (reason: string) => (
    <Button disabled={isArchived} disabledReason={isArchived ? reason : undefined} onClick={() => setDialogOpen(true)}>
      Link dataset
    </Button>
  );

  const toggleSort = () => {
    const direction = sort === 'asc' ? 'desc' : 'asc';
    setSort(direction);
    linked.setSortFilter({ column: SORT_COLUMN, direction });
  };

  const confirmUnlink = async () => {
    if (!unlinking) return;
    await unlink.run(unlinking.name);
    await linked.fetchLinkedDatasets();
    setUnlinking(null);
  };

  const empty = loadedOnce && !linked.linkedDatasetsLoading && rows.length === 0;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }} data-testid="tab-body-datasets">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, flexWrap: 'wrap' }}>
        {loadedOnce && !linked.linkedDatasetsLoading && <Typography variant="h6" component="h3">{linkedCountText(linked.totalLinkedDatasets)}</Typography>}
        {linked.totalOnlineDatasets > 0 && (
          <span role="status" aria-label={`${linked.totalOnlineDatasets} online`} data-testid="online-datasets">
            <Tag content={String(linked.totalOnlineDatasets)} variant="white" icon={<Box component="span" aria-hidden sx={{ width: 6, height: 6, borderRadius: '50%', bgcolor: 'success.main' }} />} />
          </span>
        )}
        <Box sx={{ flex: 1 }} />
        {isProjectOwner && (
          <MuiTextField
            size="small"
            placeholder="Search datasets"
            value={searchText}
            onChange={(event) => {
              setSearchText(event.target.value);
              reportSearch(event.target.value);
            }}
            slotProps={{ htmlInput: { 'aria-label': 'Search datasets', 'data-testid': 'datasets-search' } }}
          />
        )}
        {linkButton(LINK_ARCHIVED)}
      </Box>
      {empty ? (
        <Box sx={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 2, py: 6 }} data-testid="datasets-empty">
          <Storage sx={{ fontSize: 64, color: 'secondary.main' }} aria-hidden />
          <Typography variant="h6">{emptyTableTitle(linked.hasSearched)}</Typography>
          {linkButton(LINK_ARCHIVED_EMPTY)}
        </Box>
      ) : (
        <Table size="small" aria-label="Linked datasets">
          <TableHead>
            <TableRow>
              <TableCell>Dataset name</TableCell>
              <TableCell>Owner</TableCell>
              <TableCell sx={{ width: '10%' }}>Location</TableCell>
              <TableCell sx={{ width: '15%' }}>Type</TableCell>
              <TableCell sx={{ width: '10%' }}>Records</TableCell>
              {isProjectOwner && (
                <TableCell sortDirection={sort ?? false}>
                  <TableSortLabel active={sort !== undefined} direction={sort ?? 'asc'} onClick={toggleSort}>
                    Last online
                  </TableSortLabel>
                </TableCell>
              )}
              <TableCell sx={{ width: '6%' }} align="right">
                <Box component="span" sx={{ position: 'absolute', width: 1, height: 1, overflow: 'hidden', clip: 'rect(0 0 0 0)' }}>
                  Actions
                </Box>
              </TableCell>
            </TableRow>
          </TableHead>
          <TableBody>
            {!loadedOnce
              ? Array.from({ length: 4 }, (_, i) => (
                  <TableRow key={i} data-testid="loading-row">
                    <TableCell colSpan={isProjectOwner ? 7 : 6}>
                      <Skeleton variant="text" />
                    </TableCell>
                  </TableRow>
                ))
              : rows.map((row) => <DatasetTableRow key={row.id} row={row} username={username} showLastOnline={isProjectOwner} onUnlink={() => setUnlinking(row)} localState={local.datasetStatus(row.name)} />)}
          </TableBody>
        </Table>
      )}
      {pages > 1 && (
        <Pagination
          count={pages}
          page={page}
          onChange={(_, next) => {
            setPage(next);
            linked.onLinkedDatasetsPageChange(next);
          }}
          sx={{ alignSelf: 'center' }}
        />
      )}
      <Modal
        open={unlinking !== null}
        heading="Unlink dataset"
        onClose={() => setUnlinking(null)}
        size="sm"
        footer={
          <>
            <Button variant="text" actionType="secondary" onClick={() => setUnlinking(null)}>
              Cancel
            </Button>
            <Button actionType="danger" isLoading={unlink.isLoading} loadingText="Unlinking" onClick={() => void confirmUnlink()}>
              Unlink
            </Button>
          </>
        }
      >
        <Typography>
          {'Are you sure you want to unlink the dataset: '}
          <strong>{unlinking?.podDisplayName || unlinking?.name}</strong>
          {' from the project?'}
        </Typography>
      </Modal>
      <LinkDatasetDialog
        open={dialogOpen}
        onClose={() => setDialogOpen(false)}
        projectId={projectId}
        taskDetails={taskDetails}
        linkedDatasetNames={ownLinkedNames}
        checkCompatibility={checkCompatibility}
        onLinked={() => void linked.fetchLinkedDatasets()}
      />
    </Box>
  );
}

function DatasetTableRow({ row, username, showLastOnline, onUnlink, localState }: { row: DatasetRow; username: string; showLastOnline: boolean; onUnlink(): void; localState: ReturnType<ReturnType<typeof useLocalDatasets>['datasetStatus']> }) {
  const reason = unlinkDisabledReason(row, username);
  return (
    <TableRow data-testid={`dataset-row-${row.name}`}>
      <TableCell>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <DatasetStateBadge item={{ ...row, datasourceIssues: Array.isArray(row.datasourceIssues) ? row.datasourceIssues : undefined }} localState={localState} />
          {row.isConnecting ? <Typography variant="body2">{row.podDisplayName}</Typography> : <Link to={datasetLink(row)}>{row.podDisplayName || row.name}</Link>}
          {row.isConnecting && <Tag content="New" variant="blue" />}
        </Box>
      </TableCell>
      <TableCell>{row.podOwner}</TableCell>
      <TableCell>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
          {row.isLocal ? <ComputerOutlined fontSize="small" aria-hidden /> : <CloudOutlined fontSize="small" aria-hidden />}
          {row.isLocal ? 'Local' : 'Remote'}
        </Box>
      </TableCell>
      <TableCell>{row.datasetFormat ?? ''}</TableCell>
      <TableCell>{recordsText(row.numberOfRecords)}</TableCell>
      {showLastOnline && <TableCell>{lastOnlineText(row.lastOnline)}</TableCell>}
      <TableCell align="right">
        {!row.isConnecting && (
          <Button variant="text" actionType="danger" size="sm" disabled={!!reason} disabledReason={reason} onClick={onUnlink}>
            Unlink
          </Button>
        )}
      </TableCell>
    </TableRow>
  );
}
