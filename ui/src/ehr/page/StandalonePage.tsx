// The standalone EHR connection's page: the connection card, log in or disconnect.
import { useState } from 'react';
import { Box, Divider, IconButton, Stack, Tooltip, Typography } from '@mui/material';
import Logout from '@mui/icons-material/Logout';
import OpenInNew from '@mui/icons-material/OpenInNew';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Card, Tag } from '../../components/Labels';
import { ConfirmationDialog } from '../../components/Modal';
import { PageHeading } from '../../components/PageHeading';
import { useTitle } from '../../util/useTitle';
import { useEhr } from '../EhrContext';
import { LockedSecretsAlert, ScopesSection, useEhrDebugLogging } from './common';

export default function StandalonePage() {
  useTitle('SMART on FHIR');
  const ehr = useEhr();
  const debugLogging = useEhrDebugLogging();
  const [confirming, setConfirming] = useState(false);
  if (ehr.type !== 'smart-standalone') return null;
  const name = ehr.menuTitle ?? '';
  return (
    <Stack spacing={2}>
      <PageHeading heading="EMR Integration" subtitle={`Corvanta integrates with your EMR to let tasks securely access ${name} data for analysis.`} />
      {ehr.loginError && <Alert variant="warning">{ehr.loginError}</Alert>}
      <LockedSecretsAlert />
      <Card>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
          <Box sx={{ flex: 1 }}>
            <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
              <Typography variant="h6" component="h3">
                {name}
              </Typography>
              {ehr.isConnected ? <Tag content="Connected" variant="green" bullet="circle" /> : <Tag content="Not connected" variant="yellow" bullet="circle" />}
            </Box>
            <Typography color="text.secondary">
              {ehr.isConnected ? `Tasks can now securely access ${name} data for analysis.` : `Log in to allow tasks to securely access ${name} data for analysis.`}
            </Typography>
          </Box>
          {ehr.isConnected ? (
            <Tooltip title="Disconnect">
              <IconButton aria-label="Disconnect" onClick={() => setConfirming(true)}>
                <Logout />
              </IconButton>
            </Tooltip>
          ) : (
            <Button endIcon={<OpenInNew fontSize="small" />} onClick={() => void ehr.getToken()}>
              {`Log in with ${name}`}
            </Button>
          )}
        </Box>
        {ehr.scopes.trim() && debugLogging && (
          <>
            <Divider sx={{ my: 2 }} />
            <ScopesSection configured={ehr.scopes} accessToken={ehr.token?.accessToken} />
          </>
        )}
      </Card>
      <ConfirmationDialog
        open={confirming}
        heading="Disconnect EMR?"
        description={`Disconnecting will prevent any analysis of EMR data until you reconnect. Are you sure you want to disconnect from ${name}?`}
        confirmText="Disconnect"
        confirmProps={{ actionType: 'danger' }}
        onCancel={() => setConfirming(false)}
        onConfirm={() => {
          setConfirming(false);
          void ehr.disconnect();
        }}
      />
    </Stack>
  );
}
