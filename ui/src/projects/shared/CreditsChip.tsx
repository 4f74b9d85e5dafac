// The inference credits as one chip, coloured by how much of the limit is used.
import { Box } from '@mui/material';
import { amountText, creditsColour, usageShare } from '../usage/usage';
import { CREDIT_COLOURS, CreditsInfo, UsageRing } from './UsageBar';

export function CreditsChip({ usage, limit, projectOwner }: { usage: number; limit: number; projectOwner?: string }) {
  const { isLimitReached, percentage } = usageShare(usage, limit);
  const colour = CREDIT_COLOURS[creditsColour(percentage)];
  return (
    <Box
      component="span"
      data-testid="credits-chip"
      data-colour={creditsColour(percentage)}
      sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5, px: 1, py: 0.25, borderRadius: 1, fontSize: 12, bgcolor: colour.bg, color: colour.fg }}
    >
      <UsageRing percentage={percentage} colour={colour.fg} />
      {`${amountText(usage)}/${amountText(limit)} inference credits used`}
      <CreditsInfo isLimitReached={isLimitReached} projectOwner={projectOwner} />
    </Box>
  );
}
