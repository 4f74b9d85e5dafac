// Shown instead of any page while the internet is disconnected.
import { useState } from 'react';
import { Typography } from '@mui/material';
import { format } from 'date-fns';
import { IllustrationPage } from '../components/IllustrationPage';
import { Button } from '../components/Button';
import { useProxyDialog } from './ProxyDialog';
import { FULL_DATE, TIME } from '../util/dates';

export function OfflinePage() {
  const { setDisplayProxyConfig } = useProxyDialog();
  const [shownAt] = useState(() => new Date());
  return (
    <IllustrationPage
      errorStyle
      heading="No internet connection"
      description="An internet connection is required to access models for tasks."
      secondDescription="Running tasks are paused and will resume once the connection is restored."
      callToAction={
        <Typography component="span">
          If you’re using a proxy, you can{' '}
          <Button variant="text" noPadding onClick={() => setDisplayProxyConfig(true)}>
            Configure proxy
          </Button>
        </Typography>
      }
      footer={`Last connected: ${format(shownAt, FULL_DATE)} at ${format(shownAt, TIME)}`}
    />
  );
}
