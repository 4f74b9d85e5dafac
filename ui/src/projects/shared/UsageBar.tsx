// Model inference credits: a ring filled to the share of the limit (an infinity sign without a
// limit), the usage against the limit and optionally the share.
import { Box, Tooltip, Typography } from '@mui/material';
import AllInclusive from '@mui/icons-material/AllInclusive';
import InfoOutlined from '@mui/icons-material/InfoOutlined';
import { amountText, creditsTooltip, percentageText, usageShare, type CreditsColour } from '../usage/usage';

export const CREDIT_COLOURS: Record<CreditsColour, { fg: string; bg: string }> = {
  purple: { fg: '#6b3fd4', bg: '#ede2ff' },
  yellow: { fg: '#b88400', bg: '#fff4cc' },
  pink: { fg: '#d3386d', bg: '#fde2ec' },
};

const TRACK = '#dde1ea';

/** A 14-pixel ring filled clockwise to the percentage. */
export function UsageRing({ percentage, colour }: { percentage: number; colour: string }) {
  const radius = 5;
  const circumference = 2 * Math.PI * radius;
  const filled = (Math.max(0, Math.min(100, percentage)) / 100) * circumference;
  return (
    <Box component="svg" width={14} height={14} viewBox="0 0 14 14" data-testid="usage-ring" data-percentage={percentage} data-colour={colour} aria-hidden sx={{ flex: 'none' }}>
      <circle cx={7} cy={7} r={radius} fill="none" stroke={TRACK} strokeWidth={2.5} />
      <circle cx={7} cy={7} r={radius} fill="none" stroke={colour} strokeWidth={2.5} strokeDasharray={`${filled} ${circumference}`} transform="rotate(-90 7 7)" strokeLinecap={filled > 0 ? 'round' : 'butt'} />
    </Box>
  );
}

export function CreditsInfo({ isLimitReached, projectOwner }: { isLimitReached: boolean; projectOwner?: string }) {
  const text = creditsTooltip(isLimitReached, projectOwner);
  return (
    <Tooltip title={text}>
      <InfoOutlined data-testid="credits-info" aria-label={text} tabIndex={0} sx={{ fontSize: 14, color: 'text.secondary' }} />
    </Tooltip>
  );
}

export interface UsageBarProps {
  usage: number;
  limit?: number | null;
  showPercentage?: boolean;
  /** The caption "Model inference credits" above. */
  showTitle?: boolean;
  /** The word "used" after the figures. */
  showUsedText?: boolean;
  /** The info icon beside the caption. */
  showTooltip?: boolean;
  projectOwner?: string;
}

export function UsageBar({ usage, limit, showPercentage = false, showTitle = false, showUsedText = false, showTooltip = false, projectOwner }: UsageBarProps) {
  const hasLimit = typeof limit === 'number' && Number.isFinite(limit);
  const { isLimitReached, percentage } = usageShare(usage, limit);
  const colour = isLimitReached ? CREDIT_COLOURS.pink.fg : CREDIT_COLOURS.purple.fg;
  return (
    <Box data-testid="usage-bar" data-limit-reached={isLimitReached} sx={{ display: 'inline-flex', flexDirection: 'column', gap: 0.25 }}>
      {showTitle && (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
          <Typography variant="caption" color="text.secondary">
            Model inference credits
          </Typography>
          {showTooltip && <CreditsInfo isLimitReached={isLimitReached} projectOwner={projectOwner} />}
        </Box>
      )}
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75 }}>
        {hasLimit ? <UsageRing percentage={percentage} colour={colour} /> : <AllInclusive data-testid="usage-unlimited" aria-hidden sx={{ fontSize: 14, color: CREDIT_COLOURS.purple.fg }} />}
        <Typography variant="body2" component="span" data-testid="usage-figures">
          {amountText(usage)} / {amountText(limit)}
          {showPercentage && hasLimit && ` ${percentageText(percentage)}%`}
          {showUsedText && ' used'}
        </Typography>
      </Box>
    </Box>
  );
}
