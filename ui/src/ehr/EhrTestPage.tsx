// A page for end-to-end runs only (settings `environment` "e2e"): the EHR connection's state and
// buttons for its operations, until the EHR page brings its own. Elsewhere it leads to the start.
import { useState } from 'react';
import { Navigate } from 'react-router';
import { Stack } from '@mui/material';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { PageHeading } from '../components/PageHeading';
import { Text } from '../components/Text';
import { useConfig } from '../config/ConfigProvider';
import { useFlag } from '../telemetry/flags';
import { useEhr } from './EhrContext';

export function EhrTestPage() {
  const { settings } = useConfig();
  const ehr = useEhr();
  const config = useFlag<{ name?: string; tokenUrl?: string }>('ehrAuthenticationConfig');
  const [outcome, setOutcome] = useState<string | null>(null);
  if (settings.environment !== 'e2e') return <Navigate to="/" replace />;
  const standalone = ehr.type === 'smart-standalone' ? ehr : null;
  return (
    <Stack spacing={2} sx={{ p: 3 }}>
      <PageHeading heading="EHR connection (test)" />
      <Text>{`Kind: ${ehr.type}`}</Text>
      <Text>{ehr.isConnected ? 'Connected' : 'Not connected'}</Text>
      {standalone?.token && <Text>{`Expires at: ${standalone.token.expiresAt.toISOString()}`}</Text>}
      {standalone?.loginError && <Alert variant="warning">{standalone.loginError}</Alert>}
      {outcome && <Text>{outcome}</Text>}
      {standalone && (
        <Stack direction="row" spacing={1}>
          <Button onClick={() => void standalone.getToken()}>{`Log in with ${config?.name ?? ''}`}</Button>
          <Button
            variant="outlined"
            disabled={!standalone.token}
            onClick={() =>
              void standalone
                .refreshEHROAuthToken(config?.tokenUrl ?? '', standalone.token?.refreshToken ?? null)
                .then((result) => setOutcome(result.ok ? 'Refreshed' : `Refresh failed: ${result.error}`))
            }
          >
            Refresh
          </Button>
          <Button variant="outlined" actionType="danger" onClick={() => void standalone.disconnect()}>
            Disconnect
          </Button>
        </Stack>
      )}
    </Stack>
  );
}
