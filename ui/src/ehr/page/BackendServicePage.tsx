// The backend-service EHR connection's page: the public keys to register, connect or disconnect.
import { Stack, Typography } from '@mui/material';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { CopyButton } from '../../components/Misc';
import { PageHeading } from '../../components/PageHeading';
import { TextField } from '../../components/TextField';
import { useSecretsLock } from '../../frame/SecretsLock';
import { useTitle } from '../../util/useTitle';
import { useEhr } from '../EhrContext';
import { LockedSecretsAlert, ScopesSection } from './common';

export default function BackendServicePage() {
  useTitle('EHR Connection');
  const ehr = useEhr();
  const { ehrWaitingForUnlock } = useSecretsLock();
  if (ehr.type !== 'smart-backend-service') return null;
  const jwks = ehr.publicJwks ? JSON.stringify(ehr.publicJwks, null, 2) : null;
  return (
    <Stack spacing={2}>
      <PageHeading heading="Connect your EHR" />
      {ehr.loginError && <Alert variant="warning">{ehr.loginError}</Alert>}
      <LockedSecretsAlert />
      {ehr.hasEHRRegisteredJWKs ? (
        (ehr.isConnected || !ehrWaitingForUnlock) && (
          <div>
            {ehr.isConnected ? (
              <Button actionType="danger" variant="outlined" onClick={() => void ehr.disconnect()}>
                Disconnect
              </Button>
            ) : (
              <Button onClick={() => void ehr.getToken(true)}>{`Connect to ${ehr.name || ehr.menuTitle}`}</Button>
            )}
          </div>
        )
      ) : (
        <Typography>Awaiting configuration with your EHR.</Typography>
      )}
      {!ehrWaitingForUnlock && (
        <>
          <TextField label="Public JWKs" value={jwks ?? 'Retrieving data...'} multiline maxRows={10} disabled />
          <div>
            <CopyButton value={jwks ?? ''} label="Copy to clipboard" />
          </div>
          <ScopesSection configured={ehr.scopes} accessToken={ehr.accessToken} />
        </>
      )}
    </Stack>
  );
}
