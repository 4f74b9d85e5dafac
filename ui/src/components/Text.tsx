// Text with its caption, empty value, shimmer, clamping and cutting.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Box, Button as MuiButton, Skeleton, Tooltip, Typography, type TypographyProps } from '@mui/material';
import InfoOutlined from '@mui/icons-material/InfoOutlined';

export type TextColor = 'textPrimary' | 'textSecondary' | 'textTertiary' | 'error' | 'warning' | 'success' | 'primary';

const COLORS: Record<TextColor, string> = {
  textPrimary: 'text.primary',
  textSecondary: 'text.secondary',
  textTertiary: 'textTertiary',
  error: 'error.main',
  warning: 'warning.main',
  success: 'success.main',
  primary: 'primary.main',
};

export interface TextProps {
  children?: ReactNode;
  variant?: TypographyProps['variant'];
  color?: TextColor;
  label?: ReactNode;
  labelTooltip?: ReactNode;
  emptyValue?: ReactNode;
  isLoading?: boolean;
  maxLines?: number;
  showToggleButton?: boolean;
  maxLength?: number;
  component?: React.ElementType;
}

/** The "more information" icon beside a label, when the label has a tooltip. */
export function LabelTooltip({ tooltip }: { tooltip?: ReactNode }) {
  if (!tooltip) return null;
  return (
    <Tooltip title={tooltip}>
      <InfoOutlined sx={{ fontSize: 14 }} aria-label="More information" />
    </Tooltip>
  );
}

export function cutText(text: string, maxLength?: number): string {
  return maxLength !== undefined && text.length > maxLength ? `${text.slice(0, maxLength)}...` : text;
}

export function Text({
  children,
  variant = 'body1',
  color = 'textPrimary',
  label,
  labelTooltip,
  emptyValue = 'Not available',
  isLoading = false,
  maxLines,
  showToggleButton = true,
  maxLength,
  component,
}: TextProps) {
  const empty = children === undefined || children === null || children === '';
  let body: ReactNode;
  if (isLoading) {
    body = (
      <Box data-testid="text-loading" aria-busy>
        <Skeleton variant="text" />
        <Skeleton variant="text" width="60%" />
      </Box>
    );
  } else if (empty) {
    body = (
      <Typography variant={variant} sx={{ color: COLORS.textTertiary }}>
        {emptyValue}
      </Typography>
    );
  } else if (typeof children === 'string' && maxLines) {
    body = <ClampedText text={cutText(children, maxLength)} maxLines={maxLines} showToggleButton={showToggleButton} variant={variant} color={COLORS[color]} />;
  } else {
    body = (
      <Typography variant={variant} sx={{ color: COLORS[color] }} {...(component ? { component } : {})}>
        {typeof children === 'string' ? cutText(children, maxLength) : children}
      </Typography>
    );
  }
  if (!label) return body;
  return (
    <Box>
      <Typography variant="caption" sx={{ color: 'text.secondary', display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
        {label}
        <LabelTooltip tooltip={labelTooltip} />
      </Typography>
      {body}
    </Box>
  );
}

/** Text clamped to `maxLines`, with "Read more +" / "Read less -" when it overflows. */
export function ClampedText({
  text,
  maxLines,
  showToggleButton = true,
  onToggle,
  variant = 'body2',
  color,
}: {
  text: string;
  maxLines: number;
  showToggleButton?: boolean;
  onToggle?: () => void;
  variant?: TypographyProps['variant'];
  color?: string;
}) {
  const ref = useRef<HTMLElement>(null);
  const [expanded, setExpanded] = useState(false);
  const [overflows, setOverflows] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (el && !expanded) setOverflows(el.scrollHeight > el.clientHeight + 1 || text.split('\n').length > maxLines);
  }, [text, maxLines, expanded]);
  return (
    <Box>
      <Typography
        ref={ref}
        variant={variant}
        sx={{
          color,
          whiteSpace: 'pre-wrap',
          wordBreak: 'break-word',
          ...(expanded ? {} : { display: '-webkit-box', WebkitLineClamp: maxLines, WebkitBoxOrient: 'vertical', overflow: 'hidden' }),
        }}
      >
        {text}
      </Typography>
      {showToggleButton && (overflows || expanded) && (
        <MuiButton
          size="small"
          variant="text"
          sx={{ p: 0, minWidth: 0 }}
          onClick={(event) => {
            event.stopPropagation();
            setExpanded((e) => !e);
            onToggle?.();
          }}
        >
          {expanded ? 'Read less -' : 'Read more +'}
        </MuiButton>
      )}
    </Box>
  );
}
