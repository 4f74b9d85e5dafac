// Chips (counters on navigation items and tabs), tags and cards.
import type { ReactNode } from 'react';
import { Box, Card as MuiCard, CircularProgress, IconButton, Tooltip, type CardProps } from '@mui/material';
import { keyframes } from '@emotion/react';
import CloseIcon from '@mui/icons-material/Close';

export type ChipColor = 'default' | 'defaultSelected' | 'primary' | 'secondary' | 'warning' | 'error' | 'special';

const CHIP: Record<ChipColor, { bg: string; fg: string }> = {
  default: { bg: 'grey.200', fg: 'text.primary' },
  defaultSelected: { bg: 'defaultSelected.main', fg: 'defaultSelected.contrastText' },
  primary: { bg: 'primary.main', fg: 'primary.contrastText' },
  secondary: { bg: 'secondary.main', fg: 'secondary.contrastText' },
  warning: { bg: 'warning.main', fg: '#fff' },
  error: { bg: 'error.main', fg: '#fff' },
  special: { bg: 'special.main', fg: 'special.contrastText' },
};

export function Chip({ content, color = 'default' }: { content: ReactNode; color?: ChipColor }) {
  if (content === undefined || content === null || content === '') return null;
  return (
    <Box
      component="span"
      data-testid="chip"
      data-color={color}
      sx={{ px: 0.75, minWidth: 20, height: 20, borderRadius: 10, fontSize: 12, fontWeight: 600, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', bgcolor: CHIP[color].bg, color: CHIP[color].fg }}
    >
      {content}
    </Box>
  );
}

export type TagVariant = 'grey' | 'green' | 'yellow' | 'pink' | 'blue' | 'white' | 'orange' | 'purple' | 'transparent';

const TAG: Record<TagVariant, string> = {
  grey: '#eceef3',
  green: '#dff3e4',
  yellow: '#fff4cc',
  pink: '#fde2ec',
  blue: '#e0ebff',
  white: '#ffffff',
  orange: '#ffe7d1',
  purple: '#ede2ff',
  transparent: 'transparent',
};

const pulse = keyframes`0% { opacity: 1 } 50% { opacity: .3 } 100% { opacity: 1 }`;

export interface TagProps {
  content: ReactNode;
  variant?: TagVariant;
  bullet?: 'circle' | 'diamond';
  bulletAnimated?: boolean;
  icon?: ReactNode;
  onClose?: () => void;
  tooltip?: ReactNode;
  isLoading?: boolean;
}

export function Tag({ content, variant = 'grey', bullet, bulletAnimated, icon, onClose, tooltip, isLoading }: TagProps) {
  const tag = (
    <Box
      component="span"
      data-testid="tag"
      data-variant={variant}
      // Every background but the transparent one is light: its text stays dark inside dark boxes too.
      sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5, px: 1, py: 0.25, borderRadius: 1, fontSize: 12, bgcolor: TAG[variant], color: variant === 'transparent' ? undefined : 'text.primary', border: variant === 'white' ? '1px solid #dde1ea' : 'none' }}
    >
      {bullet && (
        <Box
          component="span"
          aria-hidden
          sx={{ width: 6, height: 6, bgcolor: 'currentColor', borderRadius: bullet === 'circle' ? '50%' : 0, transform: bullet === 'diamond' ? 'rotate(45deg)' : undefined, animation: bulletAnimated ? `${pulse} 1.4s ease-in-out infinite` : undefined }}
        />
      )}
      {icon}
      {content}
      {isLoading && <CircularProgress size={10} aria-label="Loading" />}
      {onClose && (
        <IconButton size="small" aria-label="Remove" onClick={onClose} sx={{ p: 0 }}>
          <CloseIcon sx={{ fontSize: 12 }} />
        </IconButton>
      )}
    </Box>
  );
  return tooltip ? <Tooltip title={tooltip}>{tag}</Tooltip> : tag;
}

export function Card({ variant = 'default', hover = false, sx, ...rest }: Omit<CardProps, 'variant'> & { variant?: 'default' | 'info' | 'warning' | 'error' | 'success'; hover?: boolean }) {
  const border = variant === 'default' ? 'divider' : `${variant}.main`;
  return <MuiCard variant="outlined" sx={{ borderColor: border, p: 2, ...(hover ? { '&:hover': { boxShadow: 2 } } : {}), ...sx }} {...rest} />;
}
