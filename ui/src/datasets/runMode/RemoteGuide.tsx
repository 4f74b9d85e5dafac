// The remote run guide: how to run the pod of a remote dataset on another machine, with the
// API key of its compute cluster and the dataset's secrets ready to copy.
import { useMemo, useState, type ReactNode } from 'react';
import { Box, Tab, Tabs, Typography } from '@mui/material';
import { Button } from '../../components/Button';
import { CopyButton, Link } from '../../components/Misc';
import { useConfig } from '../../config/ConfigProvider';
import { PASSWORD_PLACEHOLDER, type DatasetInputs } from '../buildEntry';
import { rewriteInputPathsForContainer } from '../containerPaths';
import { DataProtectionTag } from '../wizard/ConnectDatasetForm';
import { buildDockerCommand, imageReference, marketplaceEnvLines, type ApiKey, type SecretEnvVars } from './command';

export const GUIDE_TABS = [
  { id: 'docker', label: 'Docker' },
  { id: 'aws-ami', label: 'AWS Marketplace AMI' },
  { id: 'ecs', label: 'ECS / EC2 GPU' },
] as const;
type GuideTab = (typeof GUIDE_TABS)[number]['id'];

const EHR_VARIABLES = [
  'CORVANTA_EHR_BASE_URL=<Your FHIR base url>',
  'CORVANTA_EHR_PROVIDER=<nextech intellechartpro r4|epic r4|generic r4>',
  'CORVANTA_EHR_CLIENT_ID=<Your client id - may be provided by Corvanta or your EHR system provider>',
  'CORVANTA_EHR_SCOPES=<Comma separated scopes>',
  'CORVANTA_EHR_LIST_RESOURCE_IDS=<Epic only: comma separated list of resource IDs in format system|value>',
].join('\n');

const EHR_KEY_PAIR_VARIABLES = [
  'CORVANTA_EHR_KEY_PAIR_PUBLIC_KEY=<PEM encoded public key>',
  'CORVANTA_EHR_KEY_PAIR_PRIVATE_KEY=<PEM encoded private key>',
  'CORVANTA_EHR_KEY_PAIR_KID=<Key ID>',
  'CORVANTA_EHR_KEY_PAIR_ALG=<RS384|ES384>',
].join('\n');

const SCOPE_NOTE = 'The API keys provided in the command are scoped to the selected compute cluster. They cannot be used to run tasks.';

/** Content with a copy button; lines keep their breaks and wrap, an indented line hangs. */
export function CopyBox({ label, value, testId }: { label?: ReactNode; value: string; testId?: string }) {
  const lines = value.split('\n');
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5 }} data-testid={testId}>
      {label && <Typography variant="subtitle2">{label}</Typography>}
      <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1, p: 1.5, borderRadius: 1, bgcolor: 'grey.100', border: 1, borderColor: 'divider' }}>
        <Box component="pre" data-testid={testId ? `${testId}-content` : undefined} sx={{ m: 0, flex: 1, minWidth: 0, fontFamily: 'monospace', fontSize: 13 }}>
          {lines.map((line, index) => (
            <Box
              component="span"
              key={index}
              sx={{ display: 'block', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', ...(index > 0 && line.startsWith(' ') ? { pl: '4ch', textIndent: '-3ch' } : {}) }}
            >
              {line}
              {index < lines.length - 1 ? '\n' : ''}
            </Box>
          ))}
        </Box>
        <CopyButton value={value} />
      </Box>
    </Box>
  );
}

const Code = ({ children }: { children: ReactNode }) => (
  <Box component="code" sx={{ fontFamily: 'monospace', bgcolor: 'grey.100', px: 0.5, borderRadius: 0.5 }}>
    {children}
  </Box>
);

export interface RemoteGuideProps {
  username: string;
  inputs: DatasetInputs;
  apiKey?: ApiKey;
  secrets: SecretEnvVars;
  onBack(): void;
  onDone(): void;
}

export function RemoteGuide({ username, inputs, apiKey, secrets, onBack, onDone }: RemoteGuideProps) {
  const { settings } = useConfig();
  const [tab, setTab] = useState<GuideTab>('docker');
  const image = imageReference(settings.podImageRepository);
  const rewrite = useMemo(() => rewriteInputPathsForContainer(inputs), [inputs]);
  const command = useMemo(() => buildDockerCommand({ username, rewrite, apiKey, secrets, image }), [username, rewrite, apiKey, secrets, image]);
  const ehr = inputs.selectedDataset.id === 'nullsource' || inputs.selectedProperties['enable-ehr-integration']?.value === true;
  const hasPasswordPlaceholder = secrets.set.some((value) => value.value.includes(PASSWORD_PLACEHOLDER));

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 3 }} data-testid="remote-guide">
      <Box component="header" sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 2 }}>
        <Typography variant="h4" component="h2">
          Run dataset
        </Typography>
        <DataProtectionTag />
      </Box>
      <Tabs value={tab} onChange={(_, value: GuideTab) => setTab(value)} aria-label="Ways to run the dataset">
        {GUIDE_TABS.map((t) => (
          <Tab key={t.id} value={t.id} label={t.label} id={`guide-tab-${t.id}`} aria-controls={`guide-panel-${t.id}`} data-testid={`guide-tab-${t.id}`} />
        ))}
      </Tabs>
      <Box role="tabpanel" id={`guide-panel-${tab}`} aria-labelledby={`guide-tab-${tab}`} sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        {tab === 'docker' && (
          <>
            <Typography>Corvanta provides a Docker image that you can use to run your dataset.</Typography>
            <CopyBox label="Docker Image" value={image} testId="docker-image" />
            <Typography variant="h6">System Requirements</Typography>
            <Typography>Your environment must meet the following requirements:</Typography>
            <Typography>
              {'- Container runtime installed (such as '}
              <Link href={settings.containerRuntimeUrl}>Docker</Link>
              {').'}
            </Typography>
            <Typography>- NVIDIA GPU available</Typography>
            <Typography>We recommend using one of the following AWS machines, or machine with similar specifications from your cloud provider:</Typography>
            <Typography>- g4dn.xlarge</Typography>
            <Typography>- g4dn.2xlarge</Typography>
            <Typography variant="h6">Docker run command</Typography>
            <Typography>This is a minimal docker run command that you can use to run your dataset.</Typography>
            <CopyBox value={command} testId="docker-command" />
            <Typography>{SCOPE_NOTE}</Typography>
          </>
        )}
        {tab === 'aws-ami' && (
          <>
            <Typography>
              {'Corvanta is available on the '}
              <Link href={settings.awsMarketplaceUrl}>AWS Marketplace.</Link>
            </Typography>
            <Typography>Simply launch one of our recommended instances (g4dn), and set these environment variables:</Typography>
            <CopyBox value={marketplaceEnvLines(username, apiKey, secrets)} testId="aws-ami-env" />
            {rewrite.usesDataPath && (
              <Typography data-testid="remote-guide-data-path">
                {'Ensure that your data is accessible at the path that you provided: '}
                <Code>{rewrite.hostPath || '/'}</Code>
              </Typography>
            )}
          </>
        )}
        {tab === 'ecs' && (
          <>
            <Typography>Deploy your dataset on AWS ECS with EC2 (GPU) and S3 Mountpoint, and set your API credentials in AWS Secrets Manager.</Typography>
            <Typography variant="h6">AWS Secrets Manager credentials</Typography>
            <Typography>Set the Corvanta API key and key id secrets in AWS Secrets Manager to these values:</Typography>
            <CopyBox label="API Key ID" value={apiKey?.accessKeyID ?? ''} />
            <CopyBox label="API Key" value={apiKey?.accessKey ?? ''} />
            <CopyBox label="Username" value={username} />
            {secrets.set.length + secrets.optional.length > 0 && (
              <>
                <Typography>Set the dataset secrets in AWS Secrets Manager as well, and give each one to the container with the name shown:</Typography>
                {secrets.set.map((value) => (
                  <CopyBox key={value.name} label={value.name} value={value.value} testId={`ecs-secret-${value.name}`} />
                ))}
                {secrets.optional.map((value) => (
                  <Box key={value.name}>
                    <Typography data-testid={`ecs-optional-secret-note-${value.name}`}>If your InterMine needs a token, set this secret too:</Typography>
                    <CopyBox label={`${value.name} (optional)`} value={value.value} testId={`ecs-secret-${value.name}`} />
                  </Box>
                ))}
              </>
            )}
            <Typography>These API keys are scoped to the selected compute cluster. They cannot be used to run tasks.</Typography>
          </>
        )}
      </Box>
      {secrets.set.length > 0 && (
        <Typography data-testid="remote-secrets-not-stored">Corvanta does not store the dataset secrets. These values are shown once, so copy them now.</Typography>
      )}
      {hasPasswordPlaceholder && (
        <Typography data-testid="remote-secret-password-placeholder">
          {'Replace '}
          <Code>{PASSWORD_PLACEHOLDER}</Code>
          {' with the database password, URL-encoded: encode special characters such as '}
          <Code>@</Code>
          {', '}
          <Code>:</Code>
          {' and '}
          <Code>/</Code>
          {' as %40, %3A and %2F.'}
        </Typography>
      )}
      {ehr && <EhrSetup />}
      <Box component="footer" sx={{ display: 'flex', gap: 1, justifyContent: 'flex-end' }}>
        <Button variant="outlined" actionType="secondary" onClick={onBack}>
          Back
        </Button>
        <Button onClick={onDone}>Done</Button>
      </Box>
    </Box>
  );
}

function EhrSetup() {
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }} data-testid="remote-guide-ehr">
      <Typography variant="h6">EHR Integration Setup</Typography>
      <Typography>
        This dataset connects to your Electronic Health Record (EHR) system using SMART Backend Services for FHIR R4. Set these environment variables on your pod so it can authenticate with your EHR provider:
      </Typography>
      <Typography>
        You may need to work with your EHR system provider and Corvanta to enable this integration, for example registering a client application and signing key with your provider, and confirming the scopes and FHIR base URL to use.
      </Typography>
      <CopyBox value={EHR_VARIABLES} />
      <Typography>
        {'If your EHR is not listed, then use '}
        <Code>generic r4</Code>
        {' as the provider.'}
      </Typography>
      <Typography>
        {'If you omit a signing key pair, the pod generates and persists its own on first run: copy the generated public key from '}
        <Code>~/.corvanta/_default/pods/_smart-backend/&lt;ALG&gt;_&lt;KID&gt;_public.pem</Code>
        {' (for example '}
        <Code>RS384_default_public.pem</Code>
        {") inside your pod's storage volume, and register it with your EHR vendor."}
      </Typography>
      <Typography>If you already have a key pair, set these environment variables instead:</Typography>
      <CopyBox value={EHR_KEY_PAIR_VARIABLES} />
      <Typography>Restart or redeploy your pod after setting these variables so that the EHR connection can be established.</Typography>
    </Box>
  );
}
