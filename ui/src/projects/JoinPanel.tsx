// The banner of a project the user may join: the invitation or the demo line, "Decline invitation"
// and "Join project" with the terms and collaboration-mode agreement to accept first.
import { useState } from 'react';
import { Box, Checkbox, FormControlLabel, Typography } from '@mui/material';
import WarningAmber from '@mui/icons-material/WarningAmber';
import { useNavigate } from 'react-router';
import { Button } from '../components/Button';
import { Card } from '../components/Labels';
import { ConfirmationDialog, Modal } from '../components/Modal';
import { Markdown } from '../components/Markdown';
import { useFlagEnabled } from '../telemetry/flags';
import { COLLABORATION_MODES, modeOf, type HubProject } from './projects';
import { useProjectAction } from './useProject';

function Terms({ terms }: { terms?: string }) {
  const [expanded, setExpanded] = useState(false);
  return (
    <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 1.5 }}>
      <Typography sx={{ fontWeight: 600, mb: 1 }}>Project terms</Typography>
      <Box sx={{ maxHeight: expanded ? 'none' : 100, overflow: 'hidden' }}>{terms ? <Markdown text={terms} /> : <Typography color="text.secondary">No project terms specified</Typography>}</Box>
      {terms && (
        <Button variant="text" size="sm" onClick={() => setExpanded((e) => !e)}>
          {expanded ? 'Read less' : 'Read more'}
        </Button>
      )}
    </Box>
  );
}

export function JoinPanel({ project, onJoined }: { project: HubProject; onJoined: () => void }) {
  const navigate = useNavigate();
  const dataScientist = useFlagEnabled('enableDataScientistRole');
  const join = useProjectAction('joinProject', project.id);
  const decline = useProjectAction('declineInvitation', project.id);
  const [joinOpen, setJoinOpen] = useState(false);
  const [declineOpen, setDeclineOpen] = useState(false);
  const [agreed, setAgreed] = useState(false);
  const demo = project.isDemo === true;
  const mode = COLLABORATION_MODES[modeOf(project.metadata?.rolesCanRunTasks, project.metadata?.rolesCanRunTasksOnOwnPods, dataScientist)];

  return (
    <Box data-testid="join-panel" role="region" aria-label="Join project" sx={{ mt: 2, p: 2, borderRadius: 1, bgcolor: '#fff4cc', display: 'flex', alignItems: 'center', gap: 2, flexWrap: 'wrap' }}>
      <WarningAmber aria-hidden color="warning" />
      <Typography sx={{ flex: 1 }}>
        {demo ? (
          "Join this demo project to link a dataset to it and run the project's task"
        ) : (
          <>
            <strong>{project.metadata?.projectOwner}</strong>
            {' has invited you to collaborate on this project'}
          </>
        )}
      </Typography>
      {!demo && (
        <Button variant="outlined" actionType="danger" onClick={() => setDeclineOpen(true)}>
          Decline invitation
        </Button>
      )}
      <Button
        onClick={() => {
          setAgreed(false);
          setJoinOpen(true);
        }}
      >
        Join project
      </Button>

      <Modal
        open={joinOpen}
        heading="Join project"
        size="lg"
        onClose={() => setJoinOpen(false)}
        footer={
          <>
            <Button variant="text" onClick={() => setJoinOpen(false)}>
              Cancel
            </Button>
            <Button
              disabled={!!mode.agreement && !agreed}
              isLoading={join.isLoading}
              loadingText="Joining project"
              onClick={() =>
                void join.run().then((joined) => {
                  if (joined) {
                    setJoinOpen(false);
                    onJoined();
                  }
                })
              }
            >
              Accept and join project
            </Button>
          </>
        }
      >
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
          <Typography>Please review and accept the project terms before joining.</Typography>
          <Terms terms={project.metadata?.projectTerms} />
          <Card>
            <Typography sx={{ fontWeight: 600 }}>Collaboration</Typography>
            <Typography color="text.secondary">{mode.description}</Typography>
          </Card>
          {mode.agreement && (
            <Card variant="warning">
              <FormControlLabel control={<Checkbox checked={agreed} onChange={(event) => setAgreed(event.target.checked)} />} label={mode.agreement} />
            </Card>
          )}
        </Box>
      </Modal>

      <ConfirmationDialog
        open={declineOpen}
        heading="Confirm decline invitation"
        description="Are you sure you want to decline this invitation to join the project? You will need to contact the project owner to receive a new invitation."
        confirmText="Yes, decline"
        confirmProps={{ actionType: 'danger', isLoading: decline.isLoading, loadingText: 'Declining' }}
        onCancel={() => setDeclineOpen(false)}
        onConfirm={() =>
          void decline.run().then((declined) => {
            if (declined) {
              setDeclineOpen(false);
              void navigate('/projects');
            }
          })
        }
      />
    </Box>
  );
}
