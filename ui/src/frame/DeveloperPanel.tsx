// The developer panel (flag `enableDeveloperPanel`) on the projects and datasets list pages.
import { useState } from 'react';
import { Box, Typography } from '@mui/material';
import { invoke } from '../bridge';
import { Button } from '../components/Button';
import { TextField } from '../components/TextField';
import { useFlagEnabled } from '../telemetry/flags';
import { logger } from '../telemetry/logger';
import { maskText } from '../telemetry/masking';
import { useIdentity, useSession } from '../auth/AuthProvider';
import { useToasts } from '../toasts/Toasts';

export const COLLAPSED_KEY = 'dev_panel_collapsed';
/** A copied access token is cleared from the clipboard after this long, as secrets are. */
export const CLIPBOARD_CLEAR_MS = 60_000;

/** Copies a secret and clears the clipboard a minute later unless something else was copied since. */
export async function copySecretForAMinute(text: string, clipboard: Pick<Clipboard, 'writeText' | 'readText'> = navigator.clipboard): Promise<void> {
  await clipboard.writeText(text);
  setTimeout(() => {
    void (async () => {
      let still = true;
      try {
        still = (await clipboard.readText()) === text;
      } catch {
        // Unreadable: clear it anyway.
      }
      if (still) await clipboard.writeText('').catch(() => undefined);
    })();
  }, CLIPBOARD_CLEAR_MS);
}

const MASKED_KEYS = /(PASSWORD|SECRET|TOKEN|KEY|CREDENTIAL)/i;

export function maskConfig(config: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(config).map(([k, v]) => [k, MASKED_KEYS.test(k) ? maskText(v) : v]));
}

const last10 = (text?: string) => (text ? text.slice(-10) : '');

export function DeveloperPanel() {
  const enabled = useFlagEnabled('enableDeveloperPanel');
  if (!enabled) return null;
  return <Panel />;
}

function Panel() {
  const session = useSession();
  const { auth } = useIdentity();
  const toasts = useToasts();
  const [collapsed, setCollapsed] = useState(() => localStorage.getItem(COLLAPSED_KEY) === 'true');
  const [logSize, setLogSize] = useState<number | undefined>(undefined);
  const [upload, setUpload] = useState('');
  const [uploaded, setUploaded] = useState(false);
  const [validToken, setValidToken] = useState<string | undefined>(undefined);
  const [note, setNote] = useState('');

  const toggle = () => {
    const next = !collapsed;
    localStorage.setItem(COLLAPSED_KEY, next ? 'true' : 'false');
    setCollapsed(next);
  };
  const run = (action: () => Promise<void>) => () => void action().catch((failure: unknown) => logger.error('Developer panel action failed', undefined, failure));

  return (
    <Box component="section" aria-label="Developer Panel" sx={{ fontFamily: 'monospace', border: 1, borderColor: 'divider', borderRadius: 1, p: 2, mb: 2, bgcolor: '#fafafa' }}>
      <Typography sx={{ fontFamily: 'monospace', fontWeight: 700 }}>Welcome {session.username}</Typography>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
        <Typography sx={{ fontFamily: 'monospace' }}>Developer Panel</Typography>
        <Button variant="text" size="sm" onClick={toggle}>
          {collapsed ? '[Expand]' : '[Collapse]'}
        </Button>
      </Box>
      {!collapsed && (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1, mt: 1 }}>
          <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1 }}>
            <Button
              size="sm"
              variant="outlined"
              onClick={run(async () => {
                const proxy = await invoke('get_proxy_config');
                logger.info('Proxy config', { ...proxy, proxyPassword: maskText(proxy.proxyPassword) });
              })}
            >
              Get Proxy Config
            </Button>
            <Button size="sm" variant="outlined" onClick={run(async () => logger.info('GPU metadata', { ...(await invoke('get_gpu_data')) }))}>
              Get GPU Metadata
            </Button>
            <Button
              size="sm"
              variant="outlined"
              onClick={run(async () => {
                if (!session.token) {
                  setNote('no token available');
                  return;
                }
                await copySecretForAMinute(session.token);
                setNote('Access token copied; the clipboard is cleared in a minute');
              })}
            >
              Copy Access Token to Clipboard
            </Button>
          </Box>
          {note && <Typography sx={{ fontFamily: 'monospace' }}>{note}</Typography>}
          <Typography sx={{ fontFamily: 'monospace' }}>Log upload commands:</Typography>
          <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
            <Button size="sm" variant="outlined" onClick={run(async () => setLogSize(await invoke('prepare_log_file_upload')))}>
              Prepare Log Upload
            </Button>
            {logSize !== undefined && <Typography sx={{ fontFamily: 'monospace' }}>Log size: {logSize}</Typography>}
          </Box>
          <TextField label="Upload URL & Fields" value={upload} onChange={setUpload} multiline minRows={2} />
          <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
            <Button
              size="sm"
              variant="outlined"
              onClick={run(async () => {
                const { uploadUrl, uploadFields } = JSON.parse(upload) as { uploadUrl: string; uploadFields: Record<string, string> };
                await invoke('upload_log_file', { uploadUrl, uploadFields });
                logger.info('Upload successful!');
                setUploaded(true);
              })}
            >
              Log Upload
            </Button>
            {uploaded && <span aria-label="Uploaded">✓</span>}
          </Box>
          <Typography sx={{ fontFamily: 'monospace' }}>Authentication state:</Typography>
          <Typography sx={{ fontFamily: 'monospace' }}>
            {session.username} {last10(session.token)} {session.exp?.toISOString()}
          </Typography>
          <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
            <Button size="sm" variant="outlined" onClick={run(async () => setValidToken(await auth.refresher.getValidToken({ token: session.token, exp: session.exp })))}>
              Get Valid Token
            </Button>
            {validToken && <Typography sx={{ fontFamily: 'monospace' }}>{last10(validToken)}</Typography>}
          </Box>
          <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1 }}>
            <Button size="sm" variant="outlined" onClick={() => toasts.addInfoToast('This is a test toast')}>
              Add Toast
            </Button>
            <Button size="sm" variant="outlined" onClick={() => toasts.addErrorToast('This is a test error toast')}>
              Add Error Toast
            </Button>
            <Button size="sm" variant="outlined" onClick={() => toasts.addInfoToast('This toast cannot be closed', { isClosable: false })}>
              Add No Close Toast
            </Button>
          </Box>
          <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1 }}>
            <Button size="sm" variant="outlined" onClick={run(async () => logger.info('Orchestrator configuration', maskConfig(await invoke('load_orchestrator_config_file_and_proxy', {}))))}>
              Log orchestrator configuration
            </Button>
            <Button
              size="sm"
              variant="outlined"
              onClick={run(async () => void (await invoke('update_config_and_relaunch_orchestrator', { orchestratorConfig: { ORCHESTRATOR_LOG_LEVEL: 'ERROR', CORVANTA_LOG_LEVEL: 'ERROR' } })))}
            >
              Update orchestrator configuration
            </Button>
          </Box>
        </Box>
      )}
    </Box>
  );
}
