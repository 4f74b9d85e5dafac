// The settings page's Proxy tab: the stored proxy settings, edited or removed, then the app restarts.
import { useEffect, useState } from 'react';
import { Box, Typography } from '@mui/material';
import { invoke } from '../bridge';
import type { ProxyConfig } from '../commands';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { ConfirmationDialog } from '../components/Modal';
import { TextField } from '../components/TextField';
import { proxyFailureText, saveProxyAndRestart } from '../frame/ProxyDialog';
import { logger } from '../telemetry/logger';

type Dialog = 'cancel' | 'remove' | undefined;

export function ProxyTab() {
  const [stored, setStored] = useState<ProxyConfig>();
  const [editing, setEditing] = useState(false);
  const [url, setUrl] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [dialog, setDialog] = useState<Dialog>();
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string>();

  useEffect(() => {
    let live = true;
    invoke('get_proxy_config').then(
      (config) => live && setStored(config),
      (reason: unknown) => logger.error('Failed to read the proxy settings', undefined, reason),
    );
    return () => {
      live = false;
    };
  }, []);

  const save = async (proxyUrl: string, proxyUsername: string, proxyPassword: string) => {
    setSaving(true);
    setFailure(undefined);
    try {
      await saveProxyAndRestart(proxyUrl, proxyUsername, proxyPassword);
    } catch (reason) {
      logger.error('Failed to set Proxy', undefined, reason);
      setFailure(proxyFailureText(reason));
    } finally {
      setSaving(false);
      setDialog(undefined);
    }
  };

  const startEditing = () => {
    setUrl(stored?.proxyUrl ?? '');
    setUsername(stored?.proxyUsername ?? '');
    setPassword(stored?.proxyPassword ?? '');
    setEditing(true);
  };
  const anyValue = Boolean(stored?.proxyUrl || stored?.proxyUsername || stored?.proxyPassword);

  return (
    <Box component="section" sx={{ py: 2, maxWidth: 560 }}>
      <Typography variant="h4" component="h3" sx={{ mb: 2 }}>
        Proxy settings
      </Typography>
      {failure && (
        <Box sx={{ mb: 2 }}>
          <Alert variant="error">{failure}</Alert>
        </Box>
      )}
      {editing ? (
        <Box component="form" sx={{ display: 'flex', flexDirection: 'column', gap: 2 }} onSubmit={(e) => e.preventDefault()}>
          <TextField label="Proxy URL" placeholder="Enter proxy URL" value={url} onChange={setUrl} />
          <TextField label="Username" placeholder="Enter proxy username" value={username} onChange={setUsername} />
          <TextField label="Password" type="password" placeholder="Enter proxy password" value={password} onChange={setPassword} />
          <Box sx={{ display: 'flex', gap: 1 }}>
            <Button variant="text" onClick={() => setDialog('cancel')}>
              Cancel
            </Button>
            <Button isLoading={saving} onClick={() => void save(url, username, password)}>
              Save and restart app
            </Button>
          </Box>
        </Box>
      ) : (
        <Box sx={{ display: 'grid', gridTemplateColumns: 'max-content 1fr', columnGap: 3, rowGap: 1 }}>
          <Typography sx={{ fontWeight: 600 }}>Proxy URL</Typography>
          <Typography>{stored?.proxyUrl ?? ''}</Typography>
          <Typography sx={{ fontWeight: 600 }}>Proxy username</Typography>
          <Typography>{stored?.proxyUsername ?? ''}</Typography>
          <Typography sx={{ fontWeight: 600 }}>Proxy password</Typography>
          <Typography>{stored?.proxyPassword ? '******' : ''}</Typography>
          <Box sx={{ gridColumn: '1 / span 2', display: 'flex', gap: 1, mt: 1 }}>
            {anyValue && (
              <Button variant="outlined" actionType="danger" onClick={() => setDialog('remove')}>
                Remove settings
              </Button>
            )}
            <Button variant="outlined" onClick={startEditing}>
              Edit details
            </Button>
          </Box>
        </Box>
      )}
      <ConfirmationDialog
        open={dialog === 'cancel'}
        heading="Cancel editing"
        description="Are you sure you would like to cancel editing your proxy settings? Any changes will be lost."
        onCancel={() => setDialog(undefined)}
        onConfirm={() => {
          setDialog(undefined);
          setEditing(false);
        }}
      />
      <ConfirmationDialog
        open={dialog === 'remove'}
        heading="Remove proxy settings"
        description="Are you sure you want to remove your proxy settings and restart the application?"
        confirmText="Remove and restart app"
        confirmProps={{ actionType: 'danger', isLoading: saving }}
        onCancel={() => setDialog(undefined)}
        onConfirm={() => {
          logger.info('Removing proxy config.');
          void save('', '', '');
        }}
      />
    </Box>
  );
}
