// The collaborators' limits and usage of one model: hub-paged and hub-sorted, one limit cell
// editable at a time.
import { useState } from 'react';
import { Box, IconButton, Skeleton, Table, TableBody, TableCell, TableHead, TablePagination, TableRow, TableSortLabel, TextField, Typography } from '@mui/material';
import Edit from '@mui/icons-material/Edit';
import Check from '@mui/icons-material/Check';
import Close from '@mui/icons-material/Close';
import { Button } from '../../components/Button';
import { Tag } from '../../components/Labels';
import { cutText } from '../../components/Text';
import { roleChip } from '../projects';
import { RowTagView } from '../ProjectsPage';
import { UsageBar } from '../shared/UsageBar';
import { amountText, customLimitProblem, defaultSubtitle, effectiveLimit, LIMITS_PAGE_SIZE, USER_NAME_SHOWN, type GranteeUsage, type LimitsQuery, type LimitsState } from './usage';

function StatusChip({ role }: { role: string | null | undefined }) {
  const chip = roleChip(role ?? undefined);
  if (!chip) return null;
  return <RowTagView tag={role === 'owner' ? { ...chip, label: 'Owner' } : chip} />;
}

function LimitEditor({ row, defaultLimit, saving, onSave, onCancel }: { row: GranteeUsage; defaultLimit: number | null | undefined; saving: boolean; onSave: (limit: number) => void; onCancel: () => void }) {
  const start = row.limit ?? defaultLimit;
  const [text, setText] = useState(typeof start === 'number' ? String(start) : '');
  const problem = customLimitProblem(text, row.totalUsage);
  const save = () => {
    if (!problem) onSave(Number(text));
  };
  return (
    <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 0.5 }}>
      <TextField
        size="small"
        autoFocus
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') save();
          if (event.key === 'Escape') onCancel();
        }}
        error={problem !== ''}
        helperText={problem || undefined}
        slotProps={{ htmlInput: { 'aria-label': `Limit of ${row.granteeUsername}`, inputMode: 'numeric' } }}
        sx={{ width: 120 }}
      />
      <IconButton aria-label="Save limit" size="small" disabled={problem !== '' || saving} onClick={save}>
        <Check fontSize="small" />
      </IconButton>
      <IconButton aria-label="Cancel" size="small" onClick={onCancel}>
        <Close fontSize="small" />
      </IconButton>
    </Box>
  );
}

type SortKey = 'limit' | 'usage' | 'status';

export interface LimitsTableProps {
  rows: GranteeUsage[];
  total: number;
  defaultLimit: number | null | undefined;
  state: LimitsState;
  query: LimitsQuery;
  onQuery: (change: (q: LimitsQuery) => LimitsQuery) => void;
  onAdjustDefault: () => void;
  onSetLimit: (limit: number, username: string) => Promise<boolean>;
  saving: boolean;
}

export function LimitsTable({ rows, total, defaultLimit, state, query, onQuery, onAdjustDefault, onSetLimit, saving }: LimitsTableProps) {
  const [editing, setEditing] = useState<string | undefined>(undefined);
  const sortable = (key: SortKey, label: string) => (
    <TableSortLabel
      active={query.sortKey === key}
      direction={query.sortKey === key ? query.sortOrder : 'desc'}
      onClick={() => onQuery((q) => ({ page: 1, sortKey: key, sortOrder: q.sortKey === key && q.sortOrder === 'desc' ? 'asc' : 'desc' }))}
    >
      {label}
    </TableSortLabel>
  );
  const adjustDisabled = state === 'no-models' || state === 'failed';

  let body: React.ReactNode;
  if (state === 'loading') {
    body = Array.from({ length: 4 }, (_, i) => (
      <TableRow key={i} data-testid="loading-row">
        {Array.from({ length: 4 }, (__, j) => (
          <TableCell key={j}>
            <Skeleton variant="text" />
          </TableCell>
        ))}
      </TableRow>
    ));
  } else if (state === 'failed' || state === 'no-models' || rows.length === 0) {
    const failed = state === 'failed';
    body = (
      <TableRow>
        <TableCell colSpan={4} align="center" sx={{ py: 6 }}>
          <Typography sx={{ fontWeight: 600 }}>{failed ? 'Issue loading usage data' : 'No Corvanta-hosted models used'}</Typography>
          <Typography variant="body2" color="text.secondary">
            {failed ? 'There’s a problem loading usage data. Try refreshing the page.' : 'Usage data is only available for projects with tasks that use Corvanta-hosted models'}
          </Typography>
        </TableCell>
      </TableRow>
    );
  } else {
    body = rows.map((row) => {
      const limit = effectiveLimit(row, defaultLimit);
      const custom = typeof row.limit === 'number';
      return (
        <TableRow key={row.granteeUsername} data-testid={`usage-row-${row.granteeUsername}`}>
          <TableCell>
            <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
              <Typography variant="body2" title={row.granteeUsername}>
                {cutText(row.granteeUsername, USER_NAME_SHOWN)}
              </Typography>
              {!row.role && <Tag content="No longer in project" variant="white" />}
            </Box>
          </TableCell>
          <TableCell>
            {editing === row.granteeUsername ? (
              <LimitEditor
                row={row}
                defaultLimit={defaultLimit}
                saving={saving}
                onCancel={() => setEditing(undefined)}
                onSave={(value) =>
                  void onSetLimit(value, row.granteeUsername).then((ok) => {
                    if (ok) setEditing(undefined);
                  })
                }
              />
            ) : (
              <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
                <Typography variant="body2" data-testid="usage-row-limit">
                  {amountText(limit)}
                </Typography>
                {custom && <Tag content="Custom limit" variant="purple" />}
                <IconButton aria-label={`Edit the limit of ${row.granteeUsername}`} size="small" onClick={() => setEditing(row.granteeUsername)}>
                  <Edit fontSize="small" />
                </IconButton>
              </Box>
            )}
          </TableCell>
          <TableCell>
            <UsageBar usage={row.totalUsage ?? 0} limit={limit} showPercentage />
          </TableCell>
          <TableCell>
            <StatusChip role={row.role} />
          </TableCell>
        </TableRow>
      );
    });
  }

  return (
    <Box data-testid="usage-table" sx={{ overflowX: 'auto' }}>
      <Table size="small" sx={{ minWidth: 640 }}>
        <TableHead>
          <TableRow>
            <TableCell sx={{ width: '30%' }}>Collaborator</TableCell>
            <TableCell sx={{ width: '30%' }}>
              {sortable('limit', 'Limit')}
              <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
                <Typography variant="caption" color="text.secondary" data-testid="usage-default-subtitle">
                  Default: {defaultSubtitle(state, defaultLimit)}
                </Typography>
                <Button variant="text" size="sm" disabled={adjustDisabled} onClick={onAdjustDefault}>
                  Adjust limit
                </Button>
              </Box>
            </TableCell>
            <TableCell sx={{ width: '30%' }}>
              {sortable('usage', 'Total usage')}
              <Typography variant="caption" color="text.secondary" component="div">
                Usage relative to limit (%)
              </Typography>
            </TableCell>
            <TableCell sx={{ width: '10%' }}>{sortable('status', 'Status')}</TableCell>
          </TableRow>
        </TableHead>
        <TableBody>{body}</TableBody>
      </Table>
      {state === 'loaded' && total > LIMITS_PAGE_SIZE && (
        <TablePagination
          component="div"
          count={total}
          page={query.page - 1}
          rowsPerPage={LIMITS_PAGE_SIZE}
          rowsPerPageOptions={[LIMITS_PAGE_SIZE]}
          onPageChange={(_, page) => onQuery((q) => ({ ...q, page: page + 1 }))}
        />
      )}
    </Box>
  );
}
