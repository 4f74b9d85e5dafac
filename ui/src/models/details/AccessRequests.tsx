// The Projects tab: projects asking to use this version (approve or decline), and the projects
// already using it.
import { useState } from 'react';
import { Box, Stack, Typography } from '@mui/material';
import { Link as RouterLink } from 'react-router';
import { useApiSend } from '../../api/hooks';
import { Button } from '../../components/Button';
import { Card } from '../../components/Labels';
import { toProjectListItem } from '../../projects/projects';
import { accessRequestPath, answerReached, type AccessRequest } from './modelDetails';
import type { ModelRef } from './ModelTab';

type Answer = 'approve' | 'decline';

function ApprovedProject({ request }: { request: AccessRequest }) {
  if (!request.project) return null;
  const item = toProjectListItem(request.project);
  return (
    <Card hover data-testid="approved-project-card">
      <Box component={RouterLink} to={item.href} sx={{ color: 'inherit', textDecoration: 'none', display: 'flex', flexDirection: 'column', gap: 0.5 }}>
        <Typography variant="h6" component="h3">
          {item.title}
        </Typography>
        {item.owner && <Typography color="text.secondary">{item.owner}</Typography>}
        {item.duration && <Typography variant="body2">{`Duration: ${item.duration}`}</Typography>}
        {item.description && <Typography sx={{ display: '-webkit-box', WebkitLineClamp: 3, WebkitBoxOrient: 'vertical', overflow: 'hidden' }}>{item.description}</Typography>}
      </Box>
    </Card>
  );
}

/** `pending` and `approved`: the version's requests as the page split them. */
export function AccessRequests({ model, pending, approved, refetch }: { model: ModelRef; pending: AccessRequest[]; approved: AccessRequest[]; refetch: () => unknown }) {
  const [busy, setBusy] = useState<{ projectId: string; answer: Answer } | null>(null);
  const approve = useApiSend<unknown>({
    method: 'PATCH',
    successToastProps: { content: 'The model grant request has been approved successfully.' },
    errorToastProps: { content: 'There was error while approving this model grant request' },
    appendErrorMessageInToast: false,
  });
  const decline = useApiSend<unknown>({
    method: 'PATCH',
    successToastProps: { type: 'info', content: 'The model grant request has been declined.' },
    errorToastProps: { content: 'There was error while declining this model grant request' },
    appendErrorMessageInToast: false,
  });

  const answer = async (projectId: string, choice: Answer) => {
    setBusy({ projectId, answer: choice });
    try {
      const path = accessRequestPath(model.owner, model.name, model.version, projectId);
      const state = choice === 'approve' ? 'active' : 'rejected';
      const result = await (choice === 'approve' ? approve : decline).sendRequest(path, { state });
      if (answerReached(result, state)) await refetch();
    } finally {
      setBusy(null);
    }
  };

  if (!pending.length && !approved.length) return <Typography>There are no model access requests for this model</Typography>;
  return (
    <Stack spacing={2}>
      {pending.map((request) => {
        const projectId = request.project?.id ?? '';
        const mine = busy?.projectId === projectId ? busy.answer : undefined;
        return (
          <Card key={projectId} variant="info" data-testid="access-request">
            <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, flexWrap: 'wrap' }}>
              <Typography sx={{ flex: 1 }}>{`Your model ${model.name} has been requested to be used in project ${request.project?.name ?? ''}.`}</Typography>
              <Button variant="outlined" actionType="secondary" isLoading={mine === 'decline'} loadingText="Declining" disabled={!!mine} onClick={() => void answer(projectId, 'decline')}>
                Decline
              </Button>
              <Button isLoading={mine === 'approve'} loadingText="Approving" disabled={!!mine} onClick={() => void answer(projectId, 'approve')}>
                Approve usage
              </Button>
            </Box>
          </Card>
        );
      })}
      {approved.map((request) => (
        <ApprovedProject key={request.project?.id} request={request} />
      ))}
    </Stack>
  );
}
