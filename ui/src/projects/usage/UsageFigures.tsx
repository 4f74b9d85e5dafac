// The Usage tab's two figures: total inferences with its sparkline, and the default limit.
import { useId } from 'react';
import { Box, Skeleton, Tooltip, Typography } from '@mui/material';
import WarningAmber from '@mui/icons-material/WarningAmber';
import { Button } from '../../components/Button';
import { Card } from '../../components/Labels';
import { periodAmounts, sparklinePaths } from './sparkline';
import { amountText } from './usage';

const SPARK_WIDTH = 150;
const SPARK_HEIGHT = 40;
const PURPLE = '#6b3fd4';

export function Sparkline({ amounts }: { amounts: number[] }) {
  const gradient = useId();
  const paths = sparklinePaths(amounts, SPARK_WIDTH, SPARK_HEIGHT);
  if (!paths) return null;
  return (
    <Box component="svg" data-testid="usage-sparkline" width={SPARK_WIDTH} height={SPARK_HEIGHT} viewBox={`0 0 ${SPARK_WIDTH} ${SPARK_HEIGHT}`} aria-hidden sx={{ flex: 'none' }}>
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" stopColor={PURPLE} stopOpacity={0.35} />
          <stop offset="100%" stopColor={PURPLE} stopOpacity={0} />
        </linearGradient>
      </defs>
      <path d={paths.area} fill={`url(#${gradient})`} stroke="none" />
      <path data-testid="usage-sparkline-line" d={paths.line} fill="none" stroke={PURPLE} strokeWidth={1.5} strokeLinejoin="round" />
    </Box>
  );
}

function LoadWarning() {
  return (
    <Tooltip title="Issues loading usage data">
      <WarningAmber data-testid="usage-load-warning" aria-label="Issues loading usage data" tabIndex={0} sx={{ fontSize: 16, color: 'warning.light' }} />
    </Tooltip>
  );
}

function Figure({ label, warning, testId, loading, muted, children }: { label: string; warning: boolean; testId?: string; loading: boolean; muted: boolean; children: React.ReactNode }) {
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5, minWidth: 180 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
        <Typography variant="body2" color="text.secondary">
          {label}
        </Typography>
        {warning && <LoadWarning />}
      </Box>
      {loading ? (
        <Skeleton data-testid={testId ? `${testId}-loading` : undefined} width={120} height={36} />
      ) : (
        <Typography data-testid={testId} variant="h5" component="p" sx={{ color: muted ? 'text.disabled' : 'text.primary' }}>
          {children}
        </Typography>
      )}
    </Box>
  );
}

export interface UsageFiguresProps {
  /** Whether the project's models have been read. */
  modelsKnown: boolean;
  hasModels: boolean;
  history: { data: unknown; isLoading: boolean; error: unknown };
  limits: { defaultLimit: number | null | undefined; isLoading: boolean; failed: boolean; loaded: boolean };
  onAdjust: () => void;
}

export function UsageFigures({ modelsKnown, hasModels, history, limits, onAdjust }: UsageFiguresProps) {
  const historyFailed = !!history.error;
  const amounts = periodAmounts(history.data);
  const total = Array.isArray(history.data) ? amounts.reduce((sum, amount) => sum + amount, 0) : undefined;
  const historyLoading = !modelsKnown || (hasModels && !historyFailed && (history.isLoading || history.data === undefined));
  const adjustDisabled = !hasModels || limits.isLoading || limits.failed || !limits.loaded;
  return (
    <Card data-testid="usage-figures-card" sx={{ display: 'flex', gap: 6, flexWrap: 'wrap', alignItems: 'flex-end' }}>
      <Box sx={{ display: 'flex', alignItems: 'flex-end', gap: 2 }}>
        <Figure label="Total inferences" testId="usage-total" warning={historyFailed} loading={historyLoading} muted={!hasModels || historyFailed}>
          {hasModels && !historyFailed && total !== undefined ? amountText(total) : '--'}
        </Figure>
        {hasModels && !historyFailed && amounts.some((amount) => amount > 0) && <Sparkline amounts={amounts} />}
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'flex-end', gap: 1 }}>
        <Figure label="Default limit/collaborator" testId="usage-default" warning={hasModels && limits.failed} loading={!modelsKnown || (hasModels && !limits.failed && !limits.loaded)} muted={!hasModels || limits.failed}>
          {!hasModels || limits.failed ? '--' : amountText(limits.defaultLimit)}
        </Figure>
        <Button variant="text" size="sm" data-testid="adjust-limit-btn" disabled={adjustDisabled} onClick={onAdjust}>
          Adjust limit
        </Button>
      </Box>
    </Card>
  );
}
