// Switch, link, copy button, progress bar.
import { useState, type ReactNode } from 'react';
import { Box, IconButton, LinearProgress, Link as MuiLink, Switch as MuiSwitch, Tooltip, Typography } from '@mui/material';
import ContentCopy from '@mui/icons-material/ContentCopy';
import OpenInNew from '@mui/icons-material/OpenInNew';
import { Link as RouterLink } from 'react-router';
import { openUrl } from '../plugins/opener';
import { Button } from './Button';

export function Switch({
  checked,
  onChange,
  size = 'medium',
  readOnly = false,
  disabled = false,
  label,
}: {
  checked: boolean;
  onChange?: (on: boolean) => void;
  size?: 'small' | 'medium';
  readOnly?: boolean;
  disabled?: boolean;
  label: string;
}) {
  return (
    <MuiSwitch
      checked={checked}
      disabled={disabled}
      size={size}
      slotProps={{ input: { 'aria-label': label, readOnly } }}
      onChange={(event) => {
        if (!readOnly) onChange?.(event.target.checked);
      }}
    />
  );
}

/** An internal route link, or an external one opened outside the window. */
export function Link({ to, href, children, showExternalIcon = false }: { to?: string; href?: string; children: ReactNode; showExternalIcon?: boolean }) {
  if (href) {
    return (
      <MuiLink
        href={href}
        onClick={(event) => {
          event.preventDefault();
          void openUrl(href).catch(() => undefined);
        }}
        sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.25 }}
      >
        {children}
        {showExternalIcon && <OpenInNew sx={{ fontSize: 14 }} aria-hidden />}
      </MuiLink>
    );
  }
  return (
    <MuiLink component={RouterLink} to={to ?? '/'}>
      {children}
    </MuiLink>
  );
}

/** Copies a value to the clipboard: tooltip "Click to copy", then "Copied" until the pointer leaves. */
export function CopyButton({ value, label, onCopy }: { value: string; label?: ReactNode; onCopy?: () => void }) {
  const [copied, setCopied] = useState(false);
  const copy = async () => {
    await navigator.clipboard.writeText(value);
    setCopied(true);
    onCopy?.();
  };
  const title = copied ? 'Copied' : 'Click to copy';
  return (
    <Tooltip title={title} onClose={() => setCopied(false)}>
      {label ? (
        <Button variant="outlined" size="sm" onClick={() => void copy()} startIcon={<ContentCopy fontSize="small" />} onMouseLeave={() => setCopied(false)}>
          {label}
        </Button>
      ) : (
        <IconButton aria-label={title} size="small" onClick={() => void copy()} onMouseLeave={() => setCopied(false)}>
          <ContentCopy fontSize="small" />
        </IconButton>
      )}
    </Tooltip>
  );
}

export function ProgressBar({ value, label, showPercentage = false }: { value?: number; label?: ReactNode; showPercentage?: boolean }) {
  const determinate = value !== undefined;
  return (
    <Box>
      {(label || (showPercentage && determinate)) && (
        <Box sx={{ display: 'flex', justifyContent: 'space-between', mb: 0.5 }}>
          <Typography variant="body2">{label}</Typography>
          {showPercentage && determinate && <Typography variant="body2">{Math.round(value)}%</Typography>}
        </Box>
      )}
      <LinearProgress variant={determinate ? 'determinate' : 'indeterminate'} value={determinate ? Math.max(0, Math.min(100, value)) : undefined} aria-label={typeof label === 'string' ? label : 'Progress'} />
    </Box>
  );
}
