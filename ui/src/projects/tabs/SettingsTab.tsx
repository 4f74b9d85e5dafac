// The Settings tab: archive or restore the project; never while a task runs here, for any project.
import { useState } from 'react';
import { Box, Typography } from '@mui/material';
import { Button } from '../../components/Button';
import { Card } from '../../components/Labels';
import { ConfirmationDialog } from '../../components/Modal';
import { useTaskRunning } from '../../tasks/taskRunContext';
import { ARCHIVE_BLOCKED, archiveTexts } from '../history/archiveTexts';
import { useProjectAction, useProjectDetails } from '../useProject';
import type { ProjectTabProps } from './tabProps';

export default function SettingsTab({ projectId }: ProjectTabProps) {
  const details = useProjectDetails(projectId);
  const toggle = useProjectAction('toggleProjectStatus', projectId);
  const running = useTaskRunning();
  const [confirming, setConfirming] = useState(false);
  const status = details.projectStatus;
  const texts = archiveTexts(status);
  const { fetchProjectDetails } = details;

  return (
    <Card data-testid="tab-body-settings" component="section" aria-labelledby="archive-heading" sx={{ display: 'flex', flexDirection: 'column', gap: 1, alignItems: 'flex-start' }}>
      <Typography id="archive-heading" component="h3" variant="h6">
        {texts.heading}
      </Typography>
      <Typography color="text.secondary">{texts.sentence}</Typography>
      <Button
        variant="outlined"
        actionType={texts.actionType}
        data-testid="archive-unarchive-project-btn"
        disabled={running || !details.projectDetails}
        disabledReason={running ? ARCHIVE_BLOCKED : undefined}
        onClick={() => setConfirming(true)}
      >
        {texts.heading}
      </Button>
      <ConfirmationDialog
        open={confirming}
        heading={`Confirm ${texts.verb}`}
        description={
          <Box component="span" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
            <span>{texts.question}</span>
            <Box component="span" sx={{ color: 'text.secondary' }}>
              {texts.sentence}
            </Box>
          </Box>
        }
        confirmText={texts.confirm}
        confirmProps={{ actionType: texts.actionType, isLoading: toggle.isLoading, loadingText: texts.loading, ...({ 'data-testid': 'confirm-archive-unarchive-project' } as object) }}
        onCancel={() => setConfirming(false)}
        onConfirm={() =>
          void toggle.run(status).then((answered) => {
            if (answered) {
              setConfirming(false);
              void fetchProjectDetails();
            }
          })
        }
      />
    </Card>
  );
}
