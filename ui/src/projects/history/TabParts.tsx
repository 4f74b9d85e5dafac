// Pieces the History and Activity tabs share: the read-failure view, the time cell and the pager.
import { Box, Pagination, Typography } from '@mui/material';
import WarningAmber from '@mui/icons-material/WarningAmber';
import { timeCell } from './historyPaging';

export function LoadWarning({ heading, text }: { heading: string; text: string }) {
  return (
    <Box role="alert" sx={{ textAlign: 'center', py: 6, display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 1 }}>
      <WarningAmber sx={{ fontSize: 56, color: 'warning.main' }} aria-hidden />
      <Typography component="h3" variant="h6">
        {heading}
      </Typography>
      <Typography color="text.secondary">{text}</Typography>
    </Box>
  );
}

export function TimeCell({ value }: { value: string | number | undefined }) {
  return (
    <Box component="span" sx={{ whiteSpace: 'nowrap' }}>
      {timeCell(value)}
    </Box>
  );
}

export function Pager({ count, page, onChange, label }: { count: number; page: number; onChange: (page: number) => void; label: string }) {
  if (count <= 1) return null;
  return <Pagination count={count} page={Math.min(page, count)} onChange={(_, next: number) => onChange(next)} sx={{ alignSelf: 'center' }} aria-label={label} />;
}
