// The update modal, and the release notes card it shares with the settings section.
import { Box, Typography } from '@mui/material';
import { Button } from '../components/Button';
import { Card } from '../components/Labels';
import { Modal } from '../components/Modal';

export function ReleaseNotes({ notes }: { notes?: string }) {
  return (
    <Card sx={{ p: 2, mt: 2 }}>
      <Typography component="h4" sx={{ fontWeight: 600, mb: 1 }}>
        Release notes
      </Typography>
      <Box tabIndex={0} aria-label="Release notes" sx={{ maxHeight: 240, overflowY: 'auto', whiteSpace: 'pre-wrap' }}>
        {notes ? notes : 'No release notes'}
      </Box>
    </Card>
  );
}

export function AppUpdateModal({
  version,
  notes,
  onRemindLater,
  onUpdate,
}: {
  version: string;
  notes?: string;
  onRemindLater: () => void;
  onUpdate: () => void;
}) {
  return (
    <Modal
      open
      heading="A new version of Corvanta is available to install"
      onClose={onRemindLater}
      showCloseIcon={false}
      footer={
        <>
          <Button variant="outlined" onClick={onRemindLater}>
            Remind me later
          </Button>
          <Button onClick={onUpdate}>{`Update to Corvanta ${version}`}</Button>
        </>
      }
    >
      <Typography>Corvanta will relaunch to apply the updates</Typography>
      <ReleaseNotes notes={notes} />
    </Modal>
  );
}
