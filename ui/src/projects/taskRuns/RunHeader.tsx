// The selected item's header: its name, state chips and actions (run or schedule the draft,
// cancel the run here, update or delete a schedule, rename the draft) with their dialogs.
import { useState, type ReactNode } from 'react';
import { Box, CircularProgress, IconButton, Menu, MenuItem, Skeleton, Typography } from '@mui/material';
import PlayArrow from '@mui/icons-material/PlayArrow';
import Schedule from '@mui/icons-material/Schedule';
import MoreVert from '@mui/icons-material/MoreVert';
import WarningAmber from '@mui/icons-material/WarningAmber';
import { Button } from '../../components/Button';
import { Tag } from '../../components/Labels';
import { ConfirmationDialog, Modal } from '../../components/Modal';
import { TextField } from '../../components/TextField';
import { isEnding, type TaskRunStatusName } from '../../tasks/taskStatus';
import { StatusChip } from './RunCard';
import { RUN_NAME_MAX, renameProblem } from './runActions';
import type { RunItem } from './runs';

function ActionsMenu({ label, children }: { label: string; children: (close: () => void) => ReactNode }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  return (
    <>
      <IconButton aria-label={label} onClick={(event) => setAnchor(event.currentTarget)}>
        <MoreVert />
      </IconButton>
      <Menu anchorEl={anchor} open={!!anchor} onClose={() => setAnchor(null)}>
        {children(() => setAnchor(null))}
      </Menu>
    </>
  );
}

export function RenameDialog({ open, shownName, onCancel, onSave }: { open: boolean; shownName: string; onCancel: () => void; onSave: (name: string) => void }) {
  const [name, setName] = useState(shownName);
  // Each opening starts from the shown name.
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setName(shownName);
  }
  const problem = renameProblem(name);
  return (
    <Modal
      open={open}
      heading="Rename task run"
      onClose={onCancel}
      size="sm"
      footer={
        <>
          <Button variant="text" onClick={onCancel}>
            Cancel
          </Button>
          <Button disabled={!!problem} onClick={() => onSave(name)}>
            Save
          </Button>
        </>
      }
    >
      <TextField label="Task run name" value={name} onChange={(value) => setName(value.slice(0, RUN_NAME_MAX))} maxCharacterLength={RUN_NAME_MAX} error={problem} autoFocus fullWidth />
    </Modal>
  );
}

export function CancelControl({
  enabled,
  red,
  taskIdKnown,
  localStatus,
  onConfirm,
}: {
  /** The flag `enableCancellingTasks`. */
  enabled: boolean;
  /** The flag `cancelTaskButtonConfig` is "red". */
  red: boolean;
  taskIdKnown: boolean;
  localStatus?: TaskRunStatusName;
  onConfirm: () => Promise<unknown>;
}) {
  const [open, setOpen] = useState(false);
  const [sending, setSending] = useState(false);
  // The dialog closes once the run reaches a finished state.
  if (open && isEnding(localStatus)) setOpen(false);
  if (!enabled) {
    return (
      <Button disabled startIcon={<CircularProgress size={14} />}>
        Running task
      </Button>
    );
  }
  return (
    <>
      <Button variant="outlined" actionType={red ? 'danger' : 'primary'} disabled={!taskIdKnown} onClick={() => setOpen(true)}>
        Cancel task
      </Button>
      <ConfirmationDialog
        open={open}
        heading="Cancel task"
        description="Cancelling this task will stop the task run immediately. Any results generated so far will remain available."
        cancelText="Go back"
        confirmText="Cancel task"
        confirmProps={{ actionType: 'danger', isLoading: sending || localStatus === 'cancelling', loadingText: 'Cancelling task' }}
        onCancel={() => setOpen(false)}
        onConfirm={() => {
          setSending(true);
          void onConfirm().finally(() => setSending(false));
        }}
      />
    </>
  );
}

export interface RunHeaderProps {
  loading: boolean;
  item?: RunItem;
  name: string;
  /** The finished hub run's status. */
  status?: string | null;
  missingLocally: boolean;
  outdated: boolean;
  /** The schedule the item's local record names. */
  scheduleId?: string;
  onViewSchedule: () => void;
  runNow: boolean;
  runDisabledReason?: string;
  runDisabled: boolean;
  scheduleDisabledReason?: string;
  scheduleDisabled: boolean;
  starting: boolean;
  onRun: () => void;
  onSchedule: () => void;
  cancel: ReactNode;
  scheduleEdited: boolean;
  submittingSchedule: boolean;
  onUpdateSchedule: () => void;
  onDeleteSchedule: () => Promise<unknown>;
  onRename: (name: string) => void;
}

export function RunHeader(props: RunHeaderProps) {
  const { loading, item, name } = props;
  const [renaming, setRenaming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [deleteSending, setDeleteSending] = useState(false);
  if (loading && !item) {
    return (
      <Box data-testid="run-header-loading">
        <Skeleton width={240} height={36} />
        <Skeleton width={120} />
      </Box>
    );
  }
  if (!item) return null;
  return (
    <Box component="header" sx={{ display: 'flex', alignItems: 'flex-start', gap: 2 }} data-testid="run-header">
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Typography component="h3" variant="h5" noWrap data-testid="run-name">
          {name || 'Untitled run'}
        </Typography>
        <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap', mt: 0.5 }} data-testid="run-chips">
          {item.kind === 'draft' && <Tag content="Draft" />}
          {item.kind === 'inProgress' && <Tag content="In progress" variant="purple" />}
          {item.kind === 'run' && props.status && <StatusChip status={props.status} />}
          {item.kind === 'schedule' && props.missingLocally && <Tag content="Issue detected" variant="yellow" icon={<WarningAmber sx={{ fontSize: 14 }} aria-hidden />} />}
          {props.scheduleId && (
            <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
              <Tag content="Scheduled run" />
              <Button variant="text" size="sm" onClick={props.onViewSchedule}>
                view schedule
              </Button>
            </Box>
          )}
          {item.kind === 'schedule' && props.outdated && <Tag content="Outdated" />}
        </Box>
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        {item.kind === 'draft' &&
          (props.runNow ? (
            <Button startIcon={<PlayArrow />} disabled={props.runDisabled} disabledReason={props.runDisabledReason} isLoading={props.starting} onClick={props.onRun}>
              Run task
            </Button>
          ) : (
            <Button startIcon={<Schedule />} disabled={props.scheduleDisabled} disabledReason={props.scheduleDisabledReason} isLoading={props.submittingSchedule} onClick={props.onSchedule}>
              Schedule task
            </Button>
          ))}
        {item.kind === 'inProgress' && props.cancel}
        {item.kind === 'schedule' && (
          <>
            <Button disabled={!props.scheduleEdited} isLoading={props.submittingSchedule} onClick={props.onUpdateSchedule}>
              Update scheduled task
            </Button>
            <ActionsMenu label="Schedule actions">
              {(close) => (
                <MenuItem
                  onClick={() => {
                    close();
                    setDeleting(true);
                  }}
                >
                  Delete scheduled run
                </MenuItem>
              )}
            </ActionsMenu>
          </>
        )}
        {item.kind === 'draft' && (
          <ActionsMenu label="Task run actions">
            {(close) => (
              <MenuItem
                onClick={() => {
                  close();
                  setRenaming(true);
                }}
              >
                Rename task run
              </MenuItem>
            )}
          </ActionsMenu>
        )}
      </Box>
      <RenameDialog
        open={renaming}
        shownName={name}
        onCancel={() => setRenaming(false)}
        onSave={(typed) => {
          setRenaming(false);
          props.onRename(typed);
        }}
      />
      <ConfirmationDialog
        open={deleting}
        heading="Delete schedule"
        description={
          <>
            Any currently running task triggered by this schedule will complete as planned and will not be affected if you delete this schedule.
            <br />
            Are you sure you want to proceed?
          </>
        }
        cancelText="Go back"
        confirmText="Yes, delete scheduled task"
        confirmProps={{ variant: 'outlined', actionType: 'danger', isLoading: deleteSending }}
        onCancel={() => setDeleting(false)}
        onConfirm={() => {
          setDeleteSending(true);
          void props.onDeleteSchedule().finally(() => {
            setDeleteSending(false);
            setDeleting(false);
          });
        }}
      />
    </Box>
  );
}
