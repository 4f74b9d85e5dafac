// Pieces the EHR pages share: the locked-secrets alert and the scope view.
import { Box, Typography } from '@mui/material';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Tag } from '../../components/Labels';
import { Link } from '../../components/Misc';
import { useSecretsLock } from '../../frame/SecretsLock';
import { useFlag } from '../../telemetry/flags';
import { readDebugConfig } from '../EhrTokenProvider';
import { NOT_GRANTED_TOOLTIP, scopeView } from './scopes';

/** Shown while the EHR waits for the stored secrets to be unlocked. */
export function LockedSecretsAlert() {
  const { ehrWaitingForUnlock, requestUnlock } = useSecretsLock();
  if (!ehrWaitingForUnlock) return null;
  return (
    <Alert
      variant="warning"
      action={
        <Button variant="outlined" size="sm" onClick={requestUnlock}>
          Try again
        </Button>
      }
    >
      The stored secrets for this EHR are locked, so the app cannot use them. If you cannot unlock them, go to <Link to="/settings?view=application">Settings → Application</Link> and reset the stored secrets.
    </Alert>
  );
}

export function useEhrDebugLogging(): boolean {
  return readDebugConfig(useFlag('ehrAuthenticationDebug')).debugLogging === true;
}

export function ScopeView({ configured, accessToken }: { configured: string; accessToken: string | null | undefined }) {
  const view = scopeView(configured, accessToken);
  return (
    <Box data-testid="scope-view">
      {view.caption && (
        <Typography variant="caption" color="text.secondary" component="p" sx={{ mb: 0.5 }}>
          {view.caption}
        </Typography>
      )}
      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5 }}>
        {view.tags.map((tag) => (
          <Tag key={tag.scope} content={tag.scope} variant={tag.notGranted ? 'yellow' : 'grey'} tooltip={tag.notGranted ? NOT_GRANTED_TOOLTIP : undefined} />
        ))}
      </Box>
    </Box>
  );
}

/** "Scopes:" and the scope view, shown with configured scopes and debug logging on. */
export function ScopesSection({ configured, accessToken }: { configured: string; accessToken: string | null | undefined }) {
  const debugLogging = useEhrDebugLogging();
  if (!configured.trim() || !debugLogging) return null;
  return (
    <Box>
      <Typography variant="body2" sx={{ fontWeight: 500, mb: 0.5 }}>
        Scopes:
      </Typography>
      <ScopeView configured={configured} accessToken={accessToken} />
    </Box>
  );
}
