// A labelled group of a form: the label (with its "more information" tooltip), an optional
// description, the inputs, and the group's error under them.
import type { ReactNode } from 'react';
import { Box, FormHelperText, Typography } from '@mui/material';
import { LabelTooltip } from './Text';

export function LabelledGroup({ label, tooltip, description, error, children }: { label: string; tooltip?: string; description?: ReactNode; error?: string; children: ReactNode }) {
  return (
    <Box role="group" aria-label={label}>
      <Typography variant="body2" sx={{ fontWeight: 500, mb: 0.5, display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
        {label}
        <LabelTooltip tooltip={tooltip} />
      </Typography>
      {description && (
        <Typography variant="body2" color="text.secondary" sx={{ mb: 1 }}>
          {description}
        </Typography>
      )}
      {children}
      {error && (
        <FormHelperText error role="alert">
          {error}
        </FormHelperText>
      )}
    </Box>
  );
}
