// The proxy settings dialog (Alt+Shift+P, the tray's "Proxy Configuration", the start page).
// Saving stores the settings natively and restarts the whole application.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { Box } from '@mui/material';
import { invoke } from '../bridge';
import { relaunch } from '../plugins/process';
import { resetProxyCache } from '../api/proxiedFetch';
import { logger } from '../telemetry/logger';
import { Modal } from '../components/Modal';
import { Button } from '../components/Button';
import { TextField } from '../components/TextField';
import { Alert } from '../components/Alert';

interface ProxyDialogState {
  displayProxyConfig: boolean;
  setDisplayProxyConfig(open: boolean): void;
}

const ProxyDialogContext = createContext<ProxyDialogState>({ displayProxyConfig: false, setDisplayProxyConfig: () => undefined });

export const useProxyDialog = () => useContext(ProxyDialogContext);

/** Stores the proxy settings natively, then restarts the application so every request uses them. */
export async function saveProxyAndRestart(proxyUrl: string, proxyUsername: string, proxyPassword: string): Promise<void> {
  await invoke('set_proxy_config', { proxyUrl, proxyUsername: proxyUsername || '', proxyPassword: proxyPassword || '' });
  resetProxyCache();
  await relaunch();
}

/** A rejection's text for the user. */
export const proxyFailureText = (reason: unknown): string =>
  typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason);

export function ProxyDialogProvider({ children }: { children: ReactNode }) {
  const [displayProxyConfig, setDisplayProxyConfig] = useState(false);
  return <ProxyDialogContext.Provider value={{ displayProxyConfig, setDisplayProxyConfig }}>{children}</ProxyDialogContext.Provider>;
}

export function ProxyDialog() {
  const { displayProxyConfig, setDisplayProxyConfig } = useProxyDialog();
  if (!displayProxyConfig) return null;
  return <ProxyForm onClose={() => setDisplayProxyConfig(false)} />;
}

function ProxyForm({ onClose }: { onClose: () => void }) {
  const [url, setUrl] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [failure, setFailure] = useState<string | undefined>(undefined);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let current = true;
    invoke('get_proxy_config').then(
      (stored) => {
        if (!current) return;
        setUrl(stored.proxyUrl ?? '');
        setUsername(stored.proxyUsername ?? '');
        setPassword(stored.proxyPassword ?? '');
      },
      (reason: unknown) => logger.error('Failed to read the proxy settings', undefined, reason),
    );
    return () => {
      current = false;
    };
  }, []);

  const save = async (proxyUrl: string, proxyUsername: string, proxyPassword: string) => {
    setSaving(true);
    setFailure(undefined);
    try {
      await saveProxyAndRestart(proxyUrl, proxyUsername, proxyPassword);
      onClose();
    } catch (reason) {
      logger.error('Failed to set Proxy', undefined, reason);
      setFailure(proxyFailureText(reason));
    } finally {
      setSaving(false);
    }
  };
  const anyValue = url !== '' || username !== '' || password !== '';
  return (
    <Modal
      open
      heading="Configure Proxy"
      onClose={onClose}
      footer={
        <>
          <Button variant="text" onClick={onClose}>
            Cancel
          </Button>
          {anyValue && (
            <Button
              variant="outlined"
              actionType="danger"
              disabled={saving}
              onClick={() => {
                logger.info('Removing proxy config.');
                void save('', '', '');
              }}
            >
              Remove settings
            </Button>
          )}
          <Button isLoading={saving} onClick={() => void save(url, username, password)}>
            Save and restart app
          </Button>
        </>
      }
    >
      <Box component="form" sx={{ display: 'flex', flexDirection: 'column', gap: 2, pt: 1 }} onSubmit={(e) => e.preventDefault()}>
        <TextField label="Proxy URL" value={url} onChange={setUrl} autoFocus />
        <TextField label="Proxy Username" value={username} onChange={setUsername} />
        <TextField label="Proxy Password" type="password" value={password} onChange={setPassword} />
        {failure && <Alert variant="error">{failure}</Alert>}
      </Box>
    </Modal>
  );
}
