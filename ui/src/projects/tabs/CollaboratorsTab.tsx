// The Collaborators tab: the project's users with role and status, invitations, removal and, in
// the data-scientist mode, each collaborator's run-tasks permission.
import { useRef, useState } from 'react';
import { Box, CircularProgress, MenuItem, Pagination, Select as MuiSelect, Tooltip, Typography } from '@mui/material';
import { format, isValid, parseISO } from 'date-fns';
import { useApiSend } from '../../api/hooks';
import { useSession } from '../../auth/AuthProvider';
import { Button } from '../../components/Button';
import { Tag } from '../../components/Labels';
import { ConfirmationDialog } from '../../components/Modal';
import { Table, type Column } from '../../components/Table';
import { useFlagEnabled } from '../../telemetry/flags';
import { InviteDialog } from '../collaborators/InviteDialog';
import {
  collaboratorColumns,
  collaboratorsCountText,
  ROLE_OF_CHOICE,
  RUN_TASKS_LABELS,
  roleListsOf,
  runTasksCell,
  userNameTooltip,
  type RoleLists,
  type RunTasksValue,
} from '../collaborators/permissions';
import { PROJECT_USERS_PAGE_SIZE, projectPath, ProjectRole, roleChip, type ProjectUser } from '../projects';
import { useProjectAction, useProjectDetails } from '../useProject';
import type { ProjectTabProps } from './tabProps';

const statusDate = (updatedAt: string | undefined) => {
  const date = updatedAt ? parseISO(updatedAt) : undefined;
  return date && isValid(date) ? `on ${format(date, 'd MMM yyyy')}` : undefined;
};

function RunTasksSelect({ user, lists, saving, savingThis, onChoose }: { user: ProjectUser; lists: RoleLists; saving: boolean; savingThis: boolean; onChoose: (value: RunTasksValue) => void }) {
  const cell = runTasksCell(user, lists, saving);
  const label = `Run tasks for ${user.grantee}`;
  const select =
    cell.kind === 'fixed' ? (
      <MuiSelect size="small" value="cannot-run-tasks" disabled inputProps={{ 'aria-label': label }} sx={{ width: '100%' }}>
        <MenuItem value="cannot-run-tasks">{RUN_TASKS_LABELS['cannot-run-tasks']}</MenuItem>
      </MuiSelect>
    ) : (
      <MuiSelect
        size="small"
        value={cell.value}
        disabled={cell.disabled}
        inputProps={{ 'aria-label': label }}
        sx={{ width: '100%' }}
        onChange={(event) => onChoose(event.target.value as RunTasksValue)}
        IconComponent={savingThis ? () => <CircularProgress size={16} sx={{ mr: 1 }} aria-label="Saving" /> : undefined}
      >
        <MenuItem value="own-datasets">{RUN_TASKS_LABELS['own-datasets']}</MenuItem>
        <MenuItem value="all-datasets">{RUN_TASKS_LABELS['all-datasets']}</MenuItem>
        {cell.value === 'cannot-run-tasks' && <MenuItem value="cannot-run-tasks">{RUN_TASKS_LABELS['cannot-run-tasks']}</MenuItem>}
      </MuiSelect>
    );
  const tooltip = cell.tooltip;
  return tooltip ? (
    <Tooltip title={tooltip}>
      <Box data-testid="run-tasks-cell">{select}</Box>
    </Tooltip>
  ) : (
    <Box data-testid="run-tasks-cell">{select}</Box>
  );
}

export default function CollaboratorsTab({ projectId }: ProjectTabProps) {
  const { username } = useSession();
  const dataScientistEnabled = useFlagEnabled('enableDataScientistRole');
  const details = useProjectDetails(projectId);
  const remove = useProjectAction('removeParticipant', projectId);
  const [page, setPage] = useState(1);
  const [inviteOpen, setInviteOpen] = useState(false);
  const [removing, setRemoving] = useState<string | undefined>(undefined);
  const [savingUser, setSavingUser] = useState<string | undefined>(undefined);
  const { fetchProjectUsers } = details;
  const roleAccepted = useRef(false);
  const changeRole = useApiSend({
    url: `${projectPath(projectId)}/change-role`,
    method: 'POST',
    onSuccess: () => {
      roleAccepted.current = true;
    },
    successToastProps: { content: 'Permissions updated successfully.' },
    errorToastProps: { content: 'There was an error updating permissions. Try updating again.' },
    appendErrorMessageInToast: false,
  });

  const lists = roleListsOf(details.projectDetails?.metadata);
  const users = details.projectUsers?.users ?? [];
  const total = details.projectUsers?.totalUsers;
  const viewerIsOwner = details.isProjectOwner;
  const columns = collaboratorColumns({ viewerIsOwner, dataScientistEnabled, users });

  const choose = async (user: ProjectUser, value: RunTasksValue) => {
    if (value === 'cannot-run-tasks') return;
    setSavingUser(user.grantee);
    roleAccepted.current = false;
    // A refusal is reported by the hook's toast; the users are read again only after an accepted change.
    await changeRole.sendRequest(undefined, { username: user.grantee, role: ROLE_OF_CHOICE[value] });
    if (roleAccepted.current) await fetchProjectUsers();
    setSavingUser(undefined);
  };

  const all: Record<string, Column<ProjectUser>> = {
    user: {
      key: 'user',
      header: 'User',
      cell: (user) => {
        const tip = userNameTooltip(user, { signedInUser: username, dataScientistEnabled, lists });
        return tip ? (
          <Tooltip title={tip}>
            <Box component="span" tabIndex={0} sx={{ textDecoration: 'underline dotted', textUnderlineOffset: 3 }}>
              {user.grantee}
            </Box>
          </Tooltip>
        ) : (
          user.grantee
        );
      },
    },
    role: { key: 'role', header: 'Role', cell: (user) => <Tag content={user.role === ProjectRole.Owned ? 'Owner' : 'Collaborator'} variant="white" /> },
    status: {
      key: 'status',
      header: 'Status',
      cell: (user) => {
        const chip = roleChip(user.role);
        const owner = user.role === ProjectRole.Owned;
        const date = owner ? undefined : statusDate(user.updated_at);
        return (
          <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
            {chip && <Tag content={owner ? 'Owner' : chip.label} variant={chip.variant} bullet={chip.bullet} />}
            {date && (
              <Typography variant="body2" color="text.secondary">
                {date}
              </Typography>
            )}
          </Box>
        );
      },
    },
    'run-tasks': {
      key: 'run-tasks',
      header: 'Run tasks',
      width: '15%',
      cell: (user) =>
        user.grantee && user.role ? (
          <RunTasksSelect user={user} lists={lists} saving={savingUser !== undefined} savingThis={savingUser === user.grantee} onChoose={(value) => void choose(user, value)} />
        ) : null,
    },
    remove: {
      key: 'remove',
      header: '',
      cell: (user) =>
        user.role === ProjectRole.Owned ? null : (
          <Button variant="text" actionType="danger" size="sm" onClick={() => setRemoving(user.grantee)} aria-label={`Remove ${user.grantee}`}>
            Remove
          </Button>
        ),
    },
  };

  const pages = total ? Math.ceil(total / PROJECT_USERS_PAGE_SIZE) : 0;
  return (
    <Box data-testid="tab-body-collaborators" sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
        <Typography component="h3" variant="h6" sx={{ flex: 1 }}>
          {total !== undefined ? collaboratorsCountText(total) : null}
        </Typography>
        {viewerIsOwner && (
          <Button disabled={details.isArchived} disabledReason={details.isArchived ? 'Please restore the project to add participants' : undefined} onClick={() => setInviteOpen(true)}>
            Invite collaborators
          </Button>
        )}
      </Box>
      <Box data-testid="collaborators-table">
        <Table columns={columns.map((column) => all[column]!)} rows={users} rowKey={(user) => user.grantee} isLoading={details.projectUsersLoading && !details.projectUsers} loadingRows={3} />
      </Box>
      {pages > 1 && (
        <Pagination
          count={pages}
          page={page}
          onChange={(_, next: number) => {
            setPage(next);
            details.onProjectUsersPageChange(next);
          }}
          sx={{ alignSelf: 'center' }}
          aria-label="Collaborator pages"
        />
      )}
      <InviteDialog projectId={projectId} open={inviteOpen} onClose={() => setInviteOpen(false)} onInvited={() => void fetchProjectUsers()} />
      <ConfirmationDialog
        open={removing !== undefined}
        description={
          <>
            Are you sure you want to remove <strong>{removing}</strong> from this project?
          </>
        }
        confirmText="Remove"
        confirmProps={{ actionType: 'danger', isLoading: remove.isLoading, loadingText: 'Removing' }}
        onCancel={() => setRemoving(undefined)}
        onConfirm={() =>
          void remove.run(removing).then((removed) => {
            if (removed) {
              setRemoving(undefined);
              void fetchProjectUsers();
            }
          })
        }
      />
    </Box>
  );
}
