// "Invite Users": names or e-mail addresses as chips, all invited at once; each refusal shows as an
// alert under the field and keeps the dialog open.
import { useState } from 'react';
import { Autocomplete, Box, Chip as MuiChip, TextField as MuiTextField, Typography } from '@mui/material';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Modal } from '../../components/Modal';
import { useToasts } from '../../toasts/Toasts';
import { useProjectAction } from '../useProject';
import { INVITED_PREFIX, inviteOutcome, joinedNames } from './permissions';

export function InviteDialog({ projectId, open, onClose, onInvited }: { projectId: string; open: boolean; onClose: () => void; onInvited: () => void }) {
  const [entries, setEntries] = useState<string[]>([]);
  const [text, setText] = useState('');
  const [errors, setErrors] = useState<string[]>([]);
  const [sending, setSending] = useState(false);
  const { addToast } = useToasts();
  const invite = useProjectAction('addParticipant', projectId);

  const close = () => {
    setEntries([]);
    setText('');
    setErrors([]);
    onClose();
  };

  const send = async () => {
    setErrors([]);
    setSending(true);
    const answers = await Promise.all(entries.map((grantee) => invite.run({ grantee })));
    setSending(false);
    const outcome = inviteOutcome(entries, answers);
    setErrors(outcome.errors);
    if (outcome.invited.length) {
      addToast({
        type: 'success',
        content: (
          <span>
            {INVITED_PREFIX}
            {joinedNames(outcome.invited).map((part) => (
              <span key={part.name}>
                {part.before}
                <strong>{part.name}</strong>
              </span>
            ))}
            .
          </span>
        ),
      });
      onInvited();
    }
    if (outcome.errors.length === 0) close();
    // Refused entries stay for another try; invited ones are done.
    else setEntries((current) => current.filter((entry) => !outcome.invited.includes(entry)));
  };

  return (
    <Modal
      open={open}
      heading="Invite Users"
      onClose={close}
      footer={
        <>
          <Button variant="text" onClick={close}>
            Cancel
          </Button>
          <Button disabled={entries.length === 0} isLoading={sending} loadingText="Sending invites" onClick={() => void send()}>
            Invite
          </Button>
        </>
      }
    >
      <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        <Typography>
          Invite users to join your project by entering their username or email and pressing enter.
          <br />
          You can invite multiple users at the same time.
        </Typography>
        <Autocomplete<string, true, false, true>
          multiple
          freeSolo
          options={[]}
          value={entries}
          inputValue={text}
          onInputChange={(_, value) => setText(value)}
          onChange={(_, value) => setEntries([...new Set(value.map((entry) => entry.trim()).filter(Boolean))])}
          renderValue={(value, getItemProps) => value.map((entry, index) => <MuiChip {...getItemProps({ index })} key={entry} label={entry} size="small" />)}
          renderInput={(params) => <MuiTextField {...params} autoFocus label="Username or email" placeholder="Add an email address or username and press enter" />}
        />
        {errors.map((error, index) => (
          <Alert key={index} variant="error">
            {error}
          </Alert>
        ))}
      </Box>
    </Modal>
  );
}
