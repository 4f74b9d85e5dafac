// The interface's button: variants, action types, sizes, loading and disabled-with-reason.
import { forwardRef, type ReactNode } from 'react';
import { Button as MuiButton, CircularProgress, Tooltip, type ButtonProps as MuiButtonProps } from '@mui/material';

export type ActionType = 'primary' | 'secondary' | 'danger' | 'light' | 'info';

export interface ButtonProps extends Omit<MuiButtonProps, 'variant' | 'size' | 'color'> {
  variant?: 'contained' | 'outlined' | 'text';
  actionType?: ActionType;
  size?: 'sm' | 'md' | 'lg';
  isLoading?: boolean;
  loadingText?: ReactNode;
  disabledReason?: ReactNode;
  noPadding?: boolean;
  /** Tab mode. */
  isActive?: boolean;
}

const COLOR: Record<ActionType, MuiButtonProps['color']> = {
  primary: 'primary',
  secondary: 'secondary',
  danger: 'error',
  light: 'inherit',
  info: 'info',
};
const SIZE = { sm: 'small', md: 'medium', lg: 'large' } as const;

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'contained', actionType = 'primary', size = 'md', isLoading = false, loadingText, disabledReason, noPadding, isActive, disabled, children, sx, ...rest },
  ref,
) {
  const button = (
    <MuiButton
      ref={ref}
      variant={isActive === false ? 'text' : variant}
      color={COLOR[actionType]}
      size={SIZE[size]}
      disabled={disabled || isLoading}
      aria-busy={isLoading || undefined}
      aria-pressed={isActive}
      sx={{ ...(noPadding ? { p: 0, minWidth: 0 } : {}), ...sx }}
      {...rest}
    >
      {isLoading ? (
        <>
          <CircularProgress size={16} color="inherit" sx={{ mr: 1 }} aria-hidden />
          {loadingText ?? children}
        </>
      ) : (
        children
      )}
    </MuiButton>
  );
  if (disabled && disabledReason) {
    return (
      <Tooltip title={disabledReason}>
        <span>{button}</span>
      </Tooltip>
    );
  }
  return button;
});
