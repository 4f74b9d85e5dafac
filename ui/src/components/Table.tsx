// Tables: custom cells, width and alignment, loading rows, sorting, heading, empty view, row click.
import { useMemo, useState, type ReactNode } from 'react';
import { Box, Skeleton, Table as MuiTable, TableBody, TableCell, TableHead, TableRow, TableSortLabel, Typography } from '@mui/material';

export interface Column<T> {
  key: string;
  header: ReactNode;
  cell: (row: T) => ReactNode;
  width?: number | string;
  align?: 'left' | 'center' | 'right';
  sortValue?: (row: T) => string | number;
}

export function Table<T>({
  columns,
  rows,
  rowKey,
  isLoading = false,
  loadingRows = 6,
  heading,
  onRowClick,
}: {
  columns: Column<T>[];
  rows: T[];
  rowKey: (row: T) => string;
  isLoading?: boolean;
  loadingRows?: number;
  heading?: ReactNode;
  onRowClick?: (row: T) => void;
}) {
  const [sort, setSort] = useState<{ key: string; dir: 'asc' | 'desc' } | null>(null);
  const sorted = useMemo(() => {
    const column = sort && columns.find((c) => c.key === sort.key);
    if (!column?.sortValue) return rows;
    const value = column.sortValue;
    return [...rows].sort((a, b) => {
      const x = value(a);
      const y = value(b);
      const order = x < y ? -1 : x > y ? 1 : 0;
      return sort?.dir === "desc" ? -order : order;
    });
  }, [rows, columns, sort]);
  return (
    <Box>
      {heading && (
        <Typography variant="h6" component="h3" sx={{ mb: 1 }}>
          {heading}
        </Typography>
      )}
      <MuiTable size="small">
        <TableHead>
          <TableRow>
            {columns.map((c) => (
              <TableCell key={c.key} align={c.align} sx={{ width: c.width }}>
                {c.sortValue ? (
                  <TableSortLabel
                    active={sort?.key === c.key}
                    direction={sort?.key === c.key ? sort.dir : 'asc'}
                    onClick={() => setSort((s) => ({ key: c.key, dir: s?.key === c.key && s.dir === 'asc' ? 'desc' : 'asc' }))}
                  >
                    {c.header}
                  </TableSortLabel>
                ) : (
                  c.header
                )}
              </TableCell>
            ))}
          </TableRow>
        </TableHead>
        <TableBody>
          {isLoading
            ? Array.from({ length: loadingRows }, (_, i) => (
                <TableRow key={i} data-testid="loading-row">
                  {columns.map((c) => (
                    <TableCell key={c.key}>
                      <Skeleton variant="text" />
                    </TableCell>
                  ))}
                </TableRow>
              ))
            : sorted.map((row) => (
                <TableRow key={rowKey(row)} hover={!!onRowClick} onClick={onRowClick ? () => onRowClick(row) : undefined} sx={onRowClick ? { cursor: 'pointer' } : undefined}>
                  {columns.map((c) => (
                    <TableCell key={c.key} align={c.align}>
                      {c.cell(row)}
                    </TableCell>
                  ))}
                </TableRow>
              ))}
          {!isLoading && rows.length === 0 && (
            <TableRow>
              <TableCell colSpan={columns.length} align="center">
                <Typography color="text.secondary">No data</Typography>
              </TableCell>
            </TableRow>
          )}
        </TableBody>
      </MuiTable>
    </Box>
  );
}
