// A run's status icon and chip, and the card of one item in the left column.
import { Box, ButtonBase, CircularProgress, Typography } from '@mui/material';
import CheckCircle from '@mui/icons-material/CheckCircle';
import Cancel from '@mui/icons-material/Cancel';
import SkipNext from '@mui/icons-material/SkipNext';
import StopCircle from '@mui/icons-material/StopCircle';
import RadioButtonUnchecked from '@mui/icons-material/RadioButtonUnchecked';
import InsertDriveFileOutlined from '@mui/icons-material/InsertDriveFileOutlined';
import type { ReactNode } from 'react';
import { Tag } from '../../components/Labels';
import { statusLook, type StatusIcon } from './runs';

const ICON_COLOUR: Record<StatusIcon, string> = {
  success: 'success.main',
  failure: 'error.main',
  skipped: 'text.secondary',
  stopped: 'text.secondary',
  neutral: 'text.secondary',
};

export function StatusIconOf({ status, size = 18 }: { status: string | null | undefined; size?: number }) {
  const { icon, label } = statusLook(status);
  const props = { sx: { fontSize: size, color: ICON_COLOUR[icon] }, 'aria-label': label || 'Status', role: 'img' } as const;
  if (icon === 'success') return <CheckCircle {...props} />;
  if (icon === 'failure') return <Cancel {...props} />;
  if (icon === 'skipped') return <SkipNext {...props} />;
  if (icon === 'stopped') return <StopCircle {...props} />;
  return <RadioButtonUnchecked {...props} />;
}

export function StatusChip({ status }: { status: string | null | undefined }) {
  const look = statusLook(status);
  return <Tag content={look.label} variant={look.colour} icon={<StatusIconOf status={status} size={14} />} />;
}

export function RunCard({
  kind,
  name,
  status,
  selected,
  onSelect,
  trailing,
  muted = false,
}: {
  kind: 'draft' | 'inProgress' | 'run' | 'schedule';
  name: string;
  status?: string | null;
  selected: boolean;
  onSelect: () => void;
  /** The schedule card's own icon. */
  trailing?: ReactNode;
  muted?: boolean;
}) {
  let icon: ReactNode = trailing;
  if (kind === 'draft') icon = <InsertDriveFileOutlined sx={{ fontSize: 18, color: 'text.secondary' }} aria-label="Draft" role="img" style={{ strokeDasharray: '2 2' }} />;
  else if (kind === 'inProgress') icon = <CircularProgress size={16} aria-label="In progress" />;
  else if (kind === 'run') icon = <StatusIconOf status={status} />;
  return (
    <ButtonBase
      data-testid="project-task-run-card"
      aria-current={selected ? 'true' : undefined}
      onClick={onSelect}
      sx={{
        width: '100%',
        justifyContent: 'flex-start',
        gap: 1,
        px: 1.5,
        py: 1,
        borderRadius: 1,
        textAlign: 'left',
        bgcolor: selected ? 'action.selected' : 'transparent',
        opacity: muted ? 0.6 : 1,
        '&:hover': { bgcolor: 'action.hover' },
        '&.Mui-focusVisible': { outline: '2px solid', outlineColor: 'primary.main' },
      }}
    >
      <Box sx={{ display: 'inline-flex', flexShrink: 0 }}>{icon}</Box>
      <Typography noWrap sx={{ flex: 1, minWidth: 0 }}>
        {name || 'Untitled run'}
      </Typography>
    </ButtonBase>
  );
}
