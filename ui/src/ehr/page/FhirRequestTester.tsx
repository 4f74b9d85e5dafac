// The FHIR request tester: one request with the current EHR token through the user's proxy, its
// answer shown on the page and never logged.
import { useState } from 'react';
import { Box, MenuItem, Stack, TextField as MuiTextField, Typography } from '@mui/material';
import { proxiedFetch } from '../../api/proxiedFetch';
import { Button } from '../../components/Button';
import { Card } from '../../components/Labels';
import { CopyButton } from '../../components/Misc';
import { useConfig } from '../../config/ConfigProvider';
import { useFlag } from '../../telemetry/flags';
import { useEhr, type EhrContextValue } from '../EhrContext';
import { BODY_KINDS, DEFAULT_PATH, sendTesterRequest, type BodyKind, type TesterMethod, type TesterResult } from './fhirTester';

/** The token and FHIR base address of the connection in use. */
export function testerDefaults(ehr: EhrContextValue, standaloneAudience: string | undefined, nextgenBase: string | undefined): { token: string | null; base: string } {
  switch (ehr.type) {
    case 'smart-standalone':
      return { token: ehr.token?.accessToken ?? null, base: standaloneAudience ?? '' };
    case 'smart-backend-service':
      return { token: ehr.accessToken, base: ehr.fhirBaseUrl ?? '' };
    case 'smart-pairing':
      return { token: ehr.accessToken, base: nextgenBase ?? '' };
    default:
      return { token: null, base: '' };
  }
}

const PLACEHOLDERS: Partial<Record<BodyKind, string>> = {
  form: 'key=value',
  'fhir-json': '{ "resourceType": "Parameters", "parameter": [] }',
};

export function FhirRequestTester() {
  const ehr = useEhr();
  const { settings } = useConfig();
  const standalone = useFlag<{ audience?: string }>('ehrAuthenticationConfig');
  const defaults = testerDefaults(ehr, standalone?.audience, settings.nextgenFhirBaseUrl);
  const [base, setBase] = useState<string | null>(null);
  const [method, setMethod] = useState<TesterMethod>('GET');
  const [path, setPath] = useState(DEFAULT_PATH);
  const [bodyKind, setBodyKind] = useState<BodyKind>('none');
  const [bodyText, setBodyText] = useState('');
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<TesterResult | null>(null);
  const shownBase = base ?? defaults.base;
  const token = defaults.token;

  const send = async () => {
    if (!token) return;
    setSending(true);
    try {
      setResult(await sendTesterRequest(proxiedFetch, { base: shownBase, method, path, bodyKind, bodyText }, token));
    } finally {
      setSending(false);
    }
  };
  const reset = () => {
    setBase(null);
    setMethod('GET');
    setPath(DEFAULT_PATH);
    setBodyKind('none');
    setBodyText('');
    setResult(null);
  };

  return (
    <Card>
      <Typography variant="h6" component="h2">
        FHIR request tester
      </Typography>
      <Typography variant="caption" color="text.secondary" component="p" sx={{ mb: 2 }}>
        Sends a request with the current EHR token. Responses may contain PHI and are not logged.
      </Typography>
      <Stack spacing={2}>
        <MuiTextField label="FHIR base URL" size="small" value={shownBase} onChange={(event) => setBase(event.target.value)} />
        <Box sx={{ display: 'flex', gap: 2 }}>
          <MuiTextField select label="Method" size="small" value={method} onChange={(event) => setMethod(event.target.value as TesterMethod)} sx={{ width: 120 }}>
            <MenuItem value="GET">GET</MenuItem>
            <MenuItem value="POST">POST</MenuItem>
          </MuiTextField>
          <MuiTextField label="Path or absolute URL" size="small" placeholder="Patient?_count=1" value={path} onChange={(event) => setPath(event.target.value)} sx={{ flex: 1 }} />
        </Box>
        <MuiTextField select label="Body" size="small" value={bodyKind} disabled={method === 'GET'} onChange={(event) => setBodyKind(event.target.value as BodyKind)}>
          {BODY_KINDS.map((option) => (
            <MenuItem key={option.kind} value={option.kind}>
              {option.label}
            </MenuItem>
          ))}
        </MuiTextField>
        {bodyKind !== 'none' && (
          <MuiTextField
            label="Request body"
            multiline
            minRows={4}
            maxRows={20}
            placeholder={PLACEHOLDERS[bodyKind]}
            value={bodyText}
            disabled={method === 'GET'}
            onChange={(event) => setBodyText(event.target.value)}
            slotProps={{ htmlInput: { style: { fontFamily: 'monospace' } } }}
          />
        )}
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
          <Button disabled={!token || !shownBase.trim() || sending} isLoading={sending} loadingText="Sending..." onClick={() => void send()}>
            Send
          </Button>
          <Button variant="text" onClick={reset}>
            Reset
          </Button>
          {token ? (
            <CopyButton value={token} label="Copy EHR token" />
          ) : (
            <Typography variant="caption" color="text.secondary">
              Connect an EHR first
            </Typography>
          )}
        </Box>
        {result && (
          <Stack spacing={1} data-testid="tester-result">
            <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
              <Typography sx={{ fontFamily: 'monospace', flex: 1, wordBreak: 'break-all' }} data-testid="tester-summary">
                {result.summary}
              </Typography>
              <CopyButton value={result.body} label="Copy response" />
            </Box>
            <MuiTextField label="Response" multiline maxRows={30} value={result.body} slotProps={{ htmlInput: { readOnly: true, style: { fontFamily: 'monospace' } } }} />
          </Stack>
        )}
      </Stack>
    </Card>
  );
}
