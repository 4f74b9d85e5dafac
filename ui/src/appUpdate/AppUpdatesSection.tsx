// The settings page's App updates section: what the updater is doing, and the action that fits.
import { useEffect } from 'react';
import { Box, Tooltip, Typography } from '@mui/material';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { useConfig } from '../config/ConfigProvider';
import { Section } from '../settings/Section';
import { useAppUpdater } from './AppUpdater';
import { ReleaseNotes } from './AppUpdateModal';

export function AppUpdatesSection() {
  const { updateState, checkAndDownload, updateAndRelaunch } = useAppUpdater();
  const { settings } = useConfig();

  // Opening the section checks, unless an update is ready to install.
  useEffect(() => {
    if (updateState?.state !== 'ready') void checkAndDownload();
    // Only when the section opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const check = (
    <Button variant="outlined" onClick={() => void checkAndDownload()}>
      Check for updates
    </Button>
  );
  let body;
  switch (updateState?.state) {
    case 'ready':
      body = (
        <>
          <Button onClick={() => void updateAndRelaunch()}>{`Update to Corvanta ${updateState.update?.version ?? ''}`}</Button>
          <Typography sx={{ mt: 1 }}>A new Corvanta version is available. Corvanta will relaunch to install the update.</Typography>
          <ReleaseNotes notes={updateState.update?.body} />
        </>
      );
      break;
    case 'disabled':
      body = (
        <Alert variant="warning">
          {`A new version of the app is available but updating is blocked by your IT admin, please contact your IT team or ${settings.supportEmail} to update.`}
        </Alert>
      );
      break;
    case 'error':
      body = (
        <>
          {check}
          <Box sx={{ mt: 1 }}>
            <Alert variant="error">{updateState.error?.message}</Alert>
          </Box>
        </>
      );
      break;
    case 'checking':
      body = <Button isLoading>Checking for updates</Button>;
      break;
    case 'downloading':
      body = <Button isLoading>Downloading update</Button>;
      break;
    case 'deferred':
      body = (
        <Tooltip title="An app update is available but a task is running, please return here once the task is complete">
          {/* A disabled button shows no tooltip by itself: the span carries it. */}
          <span tabIndex={0}>
            <Button disabled>Update app</Button>
          </span>
        </Tooltip>
      );
      break;
    default:
      body = (
        <>
          {check}
          <Typography sx={{ mt: 1 }}>{`You are running the latest version ${settings.appVersion ? `(${settings.appVersion})` : ''}`}</Typography>
        </>
      );
  }
  return <Section title="App updates">{body}</Section>;
}
