// The settings page's Authentication tab: the signed-in user's SSH public keys on the hub.
import { useState } from 'react';
import { Box, Skeleton, Typography } from '@mui/material';
import { useApiGet, useApiSend } from '../api/hooks';
import { Button } from '../components/Button';
import { ConfirmationDialog, Modal } from '../components/Modal';
import { TextField } from '../components/TextField';
import { logger } from '../telemetry/logger';
import { publicKeysPath } from './application';
import { isSshPublicKey, sshKeyHash } from './sshKey';

interface PublicKey {
  id?: string | number;
  public_key: string;
}

const keyName = (key: PublicKey, index: number) => `Key ${key.id ?? index + 1}`;

export function AuthTab({ username }: { username?: string }) {
  const listUrl = username ? publicKeysPath(username) : null;
  const list = useApiGet<{ keys?: PublicKey[] }>(listUrl);
  const [adding, setAdding] = useState(false);
  const [draft, setDraft] = useState('');
  const [problem, setProblem] = useState<string>();
  const [deleting, setDeleting] = useState<{ key: PublicKey; name: string }>();

  const add = useApiSend({
    url: listUrl ?? undefined,
    method: 'POST',
    successToastProps: { type: 'success', content: 'A new public key was added successfully.' },
    errorToastProps: { type: 'error', content: 'There was error while adding a new public key' },
    onSuccess: () => {
      setDraft('');
      setAdding(false);
      void list.sendRequest();
    },
  });
  const remove = useApiSend({
    method: 'DELETE',
    successToastProps: { type: 'success', content: 'Your public key was de-activated successfully.' },
    errorToastProps: { type: 'error', content: 'There was error while deleting this public key' },
    onSuccess: () => void list.sendRequest(),
  });

  const submit = async () => {
    const key = draft.trim();
    if (!key) return setProblem('Please provide an SSH public key');
    if (!isSshPublicKey(key)) {
      logger.warn('Failed to parse SSH key.');
      return setProblem('Please provide a valid SSH public key');
    }
    setProblem(undefined);
    await add.sendRequestBody({ key });
  };

  const keys = list.data?.keys ?? [];
  return (
    <Box component="section" sx={{ py: 2, maxWidth: 720 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', mb: 2 }}>
        <Box>
          <Typography variant="h4" component="h3">
            Public Keys
          </Typography>
          {username && <Typography color="text.secondary">{username}</Typography>}
        </Box>
        <Button onClick={() => setAdding(true)}>Add public key</Button>
      </Box>
      <Box component="ul" aria-label="Public keys" sx={{ listStyle: 'none', p: 0, m: 0 }}>
        {list.isLoading
          ? [0, 1, 2].map((i) => (
              <li key={i}>
                <Skeleton height={48} />
              </li>
            ))
          : keys.map((key, index) => {
              const name = keyName(key, index);
              const hash = sshKeyHash(key.public_key);
              return (
                <Box component="li" key={key.id ?? index} sx={{ display: 'flex', alignItems: 'center', gap: 2, py: 1, borderBottom: 1, borderColor: 'divider' }}>
                  <Box sx={{ flex: 1, minWidth: 0 }}>
                    <Typography sx={{ fontWeight: 600 }}>{name}</Typography>
                    {hash && <Typography sx={{ fontFamily: 'monospace' }}>Key hash: {hash}</Typography>}
                  </Box>
                  <Button variant="outlined" actionType="danger" size="sm" onClick={() => setDeleting({ key, name })}>
                    Delete
                  </Button>
                </Box>
              );
            })}
      </Box>
      {!list.isLoading && keys.length === 0 && <Typography color="text.secondary">You have not added any public keys</Typography>}
      <Modal
        open={adding}
        heading="Add new public key"
        onClose={() => setAdding(false)}
        footer={
          <>
            <Button variant="text" onClick={() => setAdding(false)}>
              Cancel
            </Button>
            <Button isLoading={add.isLoading} loadingText="Saving" onClick={() => void submit()}>
              Add key
            </Button>
          </>
        }
      >
        <TextField label="Please enter a SSH public key" value={draft} onChange={setDraft} multiline minRows={4} maxRows={6} error={problem} />
      </Modal>
      <ConfirmationDialog
        open={deleting !== undefined}
        heading="Confirm key deactivation"
        description={`Are you sure you want to deactivate this public key: ${deleting?.name ?? ''}?`}
        confirmText="Yes, deactivate"
        confirmProps={{ actionType: 'danger', isLoading: remove.isLoading, loadingText: 'Deactivating' }}
        onCancel={() => setDeleting(undefined)}
        onConfirm={() => {
          const target = deleting;
          if (!target || !username || target.key.id === undefined) return setDeleting(undefined);
          void remove.sendRequest(publicKeysPath(username, target.key.id)).finally(() => setDeleting(undefined));
        }}
      />
    </Box>
  );
}
