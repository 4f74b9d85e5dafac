// One titled block of a settings tab: the heading with anything beside it, then the block's body.
import type { ReactNode } from 'react';
import { Box, Typography } from '@mui/material';

export function Section({ title, aside, children }: { title: ReactNode; aside?: ReactNode; children: ReactNode }) {
  return (
    <Box component="section" aria-label={typeof title === 'string' ? title : undefined} sx={{ py: 2 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1 }}>
        <Typography variant="h4" component="h3">
          {title}
        </Typography>
        {aside}
      </Box>
      {children}
    </Box>
  );
}
