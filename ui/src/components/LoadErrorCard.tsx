// The card of a list that could not be read: the message, "Please click here to try again." and
// "Try again", both reloading the window.
import type { ReactNode } from 'react';
import { Box, Typography } from '@mui/material';
import { Button } from './Button';
import { Card } from './Labels';

const reload = () => window.location.reload();

export function LoadErrorCard({ heading, message, testId }: { heading?: ReactNode; message: ReactNode; testId?: string }) {
  return (
    <Card variant="error" role="alert" data-testid={testId}>
      {heading && (
        <Typography component="h3" variant="h6">
          {heading}
        </Typography>
      )}
      <Typography>{message}</Typography>
      <Typography sx={{ mt: 1 }}>
        {'Please click '}
        <Box component="button" type="button" onClick={reload} sx={{ p: 0, border: 0, background: 'none', color: 'primary.main', textDecoration: 'underline', cursor: 'pointer', font: 'inherit' }}>
          here
        </Box>
        {' to try again.'}
      </Typography>
      <Button sx={{ mt: 2 }} onClick={reload}>
        Try again
      </Button>
    </Card>
  );
}
