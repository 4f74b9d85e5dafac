// The NextGen pairing's page: the pairing code to enter in NextGen, finalising, unpairing.
import { useState, type ReactNode } from 'react';
import { Box, CircularProgress, IconButton, InputAdornment, Stack, TextField as MuiTextField, Tooltip, Typography } from '@mui/material';
import ContentCopy from '@mui/icons-material/ContentCopy';
import { format } from 'date-fns';
import { Alert } from '../../components/Alert';
import { Button } from '../../components/Button';
import { Card } from '../../components/Labels';
import { useTitle } from '../../util/useTitle';
import { useEhr, type PairingEhr } from '../EhrContext';

const UNRECOVERABLE = 'This pairing has expired due to inactivity or a NextGen restart. Please re-pair Corvanta with NextGen.';

function NextGenBox({ children }: { children: ReactNode }) {
  return (
    <Card>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1 }}>
        <Box aria-hidden sx={{ width: 28, height: 28, borderRadius: 1, bgcolor: '#0b6e4f', color: '#fff', display: 'grid', placeItems: 'center', fontWeight: 700 }}>
          N
        </Box>
        <Typography variant="h6" component="h2">
          NextGen Integration
        </Typography>
      </Box>
      <Typography component="p">1. Copy the pairing code and enter it into Corvanta in NextGen to finish connection your NextGen EHR to Corvanta.</Typography>
      <Typography component="p" sx={{ mb: 2 }}>
        2. After pairing successfully in NextGen, return to the app to finalise pairing here.
      </Typography>
      <Stack spacing={2}>{children}</Stack>
    </Card>
  );
}

function pairedText(pairing: NonNullable<PairingEhr['latestPairing']>): string {
  const at = new Date(pairing.createdAt ?? '');
  const when = Number.isNaN(at.getTime()) ? '' : ` on ${format(at, 'd MMM y')} at ${format(at, 'HH:mm')}`;
  return `Successfully paired. User: ${pairing.remoteUser ?? ''}${when}.`;
}

function Paired({ ehr }: { ehr: PairingEhr }) {
  return (
    <>
      <NextGenBox>
        <Alert variant="success">
          <Typography>{pairedText(ehr.latestPairing!)}</Typography>
          <Typography>You can now run tasks that require a NextGen EHR connection.</Typography>
        </Alert>
        <div>
          <Button variant="outlined" actionType="danger" isLoading={ehr.isDeletingPairing} loadingText="Unpairing" onClick={() => void ehr.unpair()}>
            Unpair from NextGen
          </Button>
        </div>
      </NextGenBox>
      {ehr.isSessionUnrecoverable && <Alert variant="warning">{UNRECOVERABLE}</Alert>}
    </>
  );
}

function Unpaired({ ehr }: { ehr: PairingEhr }) {
  useTitle('SMART on FHIR');
  const code = ehr.pairingCode ?? '';
  const [copied, setCopied] = useState(false);
  const copy = () => {
    if (!code) return;
    void navigator.clipboard.writeText(code).then(() => setCopied(true), () => undefined);
  };
  const initialised = ehr.latestPairing?.state === 'initialised';
  return (
    <NextGenBox>
      {ehr.isSessionUnrecoverable && <Alert variant="warning">{UNRECOVERABLE}</Alert>}
      <MuiTextField
        label="Pairing Code"
        value={code}
        disabled
        size="small"
        onClick={copy}
        slotProps={{
          input: {
            endAdornment: (
              <InputAdornment position="end">
                <Tooltip title={copied ? 'Copied' : 'Copy pairing code'} onClose={() => setCopied(false)}>
                  <span>
                    <IconButton aria-label="Copy pairing code" disabled={!code} onClick={copy} size="small">
                      <ContentCopy fontSize="small" />
                    </IconButton>
                  </span>
                </Tooltip>
              </InputAdornment>
            ),
          },
        }}
      />
      {code && (
        <Typography variant="caption" color="text.secondary">
          This code will expire in 15 minutes
        </Typography>
      )}
      {ehr.unusedCode !== null && ehr.unusedCode === code && (
        <Alert variant="info">NextGen has not used this code yet. Paste it into NextGen, then click Finalise Pairing again. This page also updates on its own once NextGen accepts the code.</Alert>
      )}
      {ehr.hasUnpaired && (
        <Alert variant="warning">
          {code
            ? 'Unpaired from NextGen. Please copy the pairing code above and paste it into NextGen to reconnect your EHR. Then return here to finalise the pairing.'
            : 'Unpaired from NextGen. Click Generate Code to create a new pairing code, paste it into NextGen to reconnect your EHR, then return here to finalise the pairing.'}
        </Alert>
      )}
      <Box sx={{ display: 'flex', gap: 1 }}>
        {initialised ? (
          <>
            <Button isLoading={ehr.isFinalisingPairing} loadingText="Checking Pairing" onClick={() => void ehr.finalisePairing()}>
              Finalise Pairing
            </Button>
            <Button variant="text" isLoading={ehr.isCreatingPairing} loadingText="Generating Code" onClick={() => void ehr.handleSetupPairing()}>
              Generate New Code
            </Button>
          </>
        ) : (
          <Button isLoading={ehr.isCreatingPairing} loadingText="Generating Code" onClick={() => void ehr.handleSetupPairing()}>
            Generate Code
          </Button>
        )}
      </Box>
    </NextGenBox>
  );
}

export default function PairingPage() {
  const ehr = useEhr();
  if (ehr.type !== 'smart-pairing') return null;
  if (ehr.isLoading) return <CircularProgress aria-label="Loading pairings" />;
  if (ehr.latestPairing?.state === 'paired') return <Paired ehr={ehr} />;
  return <Unpaired ehr={ehr} />;
}
