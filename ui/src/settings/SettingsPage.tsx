// The settings page (`/settings?view=<tab>`): the tab is part of the address so other parts can
// link to one; an unknown value shows Account.
import { useCallback, useEffect } from 'react';
import { useSearchParams } from 'react-router';
import { Box, Typography } from '@mui/material';
import { useSession } from '../auth/AuthProvider';
import { useConfig } from '../config/ConfigProvider';
import { PageHeading, type HeadingTab } from '../components/PageHeading';
import { useLocalPodCredentials, useUpdateIndicator } from '../frame/slots';
import { useOrchestratorConnection } from '../orchestrator/connectionContext';
import { useOrchestratorClient } from '../orchestrator/useOrchestratorClient';
import { ApplicationTab } from './ApplicationTab';
import { DiagnosticsTab } from './DiagnosticsTab';
import { ProxyTab } from './ProxyTab';

export const SETTINGS_TABS = [
  { id: 'account', title: 'Account' },
  { id: 'application', title: 'Application' },
  { id: 'auth', title: 'Authentication' },
  { id: 'proxy', title: 'Proxy' },
  { id: 'diagnostics', title: 'Diagnostics' },
] as const;
export type SettingsTabId = (typeof SETTINGS_TABS)[number]['id'];

export const settingsTabOf = (view: string | null): SettingsTabId =>
  SETTINGS_TABS.find((tab) => tab.id === view)?.id ?? 'account';

const noTaskRequest = () => undefined;

export function SettingsPage() {
  const [params, setParams] = useSearchParams();
  const tab = settingsTabOf(params.get('view'));
  const updateWaiting = useUpdateIndicator();
  const session = useSession();
  const { settings } = useConfig();
  const connection = useOrchestratorConnection();
  const client = useOrchestratorClient(noTaskRequest);
  const { unlockSecrets } = useLocalPodCredentials();
  const getHealth = useCallback(() => client.getOrchestratorHealth(), [client]);

  useEffect(() => {
    document.title = 'Profile - Corvanta Hub';
  }, []);

  const tabs: HeadingTab[] = SETTINGS_TABS.map(({ id, title }) => ({
    value: id,
    label: title,
    ...(id === 'application' && updateWaiting ? { chip: { content: '1' } } : {}),
  }));

  return (
    <Box>
      <PageHeading heading="Settings" tabs={tabs} selectedTab={tab} onTabChange={(view) => setParams({ view })} />
      {tab === 'application' && <ApplicationTab sub={session.sub} orchestratorVersion={connection.orchestratorVersion} />}
      {tab === 'diagnostics' && (
        <DiagnosticsTab appVersion={settings.appVersion} userId={session.sub} getHealth={getHealth} unlock={unlockSecrets} />
      )}
      {tab === 'proxy' && <ProxyTab />}
      {(tab === 'account' || tab === 'auth') && (
        <Typography color="text.secondary" sx={{ py: 2 }}>
          {SETTINGS_TABS.find((t) => t.id === tab)?.title}
        </Typography>
      )}
    </Box>
  );
}
