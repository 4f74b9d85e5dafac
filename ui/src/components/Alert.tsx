// Alerts: info (default), info2, warning, error, success, notification, loading.
import type { ReactNode } from 'react';
import { Alert as MuiAlert, CircularProgress } from '@mui/material';
import NotificationsNone from '@mui/icons-material/NotificationsNone';

export type AlertVariant = 'info' | 'info2' | 'warning' | 'error' | 'success' | 'notification' | 'loading';

export function Alert({
  variant = 'info',
  children,
  noIcon = false,
  noBorder = false,
  cardColor,
  action,
}: {
  variant?: AlertVariant;
  children: ReactNode;
  noIcon?: boolean;
  noBorder?: boolean;
  cardColor?: string;
  action?: ReactNode;
}) {
  const severity = variant === 'info2' || variant === 'notification' || variant === 'loading' ? 'info' : variant;
  const icon = noIcon ? false : variant === 'loading' ? <CircularProgress size={18} /> : variant === 'notification' ? <NotificationsNone /> : undefined;
  return (
    <MuiAlert
      severity={severity}
      variant="outlined"
      icon={icon}
      action={action}
      data-variant={variant}
      role={variant === 'error' || variant === 'warning' ? 'alert' : 'status'}
      sx={{ ...(noBorder ? { border: 'none' } : {}), ...(cardColor ? { bgcolor: cardColor } : {}), ...(variant === 'info2' ? { bgcolor: '#f2f5ff' } : {}) }}
    >
      {children}
    </MuiAlert>
  );
}
