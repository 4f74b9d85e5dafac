// Route `/`, the page the window opens with (bare layout): the orchestrator's installation and
// start-up progress, the platform's reachability, and the hand-over to /projects once the
// orchestrator is connected and the checks are fine.
import { useEffect, useRef, useState } from 'react';
import { Box } from '@mui/material';
import { useNavigate } from 'react-router';
import { invoke } from '../bridge';
import { useApiContext } from '../api/ApiProvider';
import { useIdentity, useSession } from '../auth/AuthProvider';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { IllustrationPage } from '../components/IllustrationPage';
import { Logo } from '../components/Logo';
import { ProgressBar } from '../components/Misc';
import { useConnectivity, type Connectivity } from '../frame/connectivity';
import { useProxyDialog } from '../frame/ProxyDialog';
import { REPORT_SENT, SEND_LOG_REPORT, SENDING_REPORT, useLogReport } from '../logReport/useLogReport';
import { useLaunchProgress, useOrchestratorConnection } from '../orchestrator/connectionContext';
import { OrchestratorClient, type TaskRequestBuilder } from '../orchestrator/client';
import { useConfig } from '../config/ConfigProvider';
import { logger } from '../telemetry/logger';
import { useToasts } from '../toasts/Toasts';
import { connectionErrorText, progressDisplay } from './startScreen';

export const PUSHING_AWAY = 'Pushing away from splash';
export const AUTO_LAUNCH_FAILED = 'Could not turn on launch at login on the first launch';

const noTaskRequests: TaskRequestBuilder = () => {
  throw new Error('The start-up page starts no tasks');
};

/**
 * The installation id a report carries: the API context's, else the one the orchestrator gave
 * before (kept in local storage) or gives now, so that a report from this page can go out before
 * anything else has asked.
 */
export async function installationIdFor(known: string | undefined, orchestratorUrl: string): Promise<string | undefined> {
  if (known) return known;
  return new OrchestratorClient({ baseUrl: orchestratorUrl, buildTaskRequest: noTaskRequests }).getInstallationUuid();
}

const checksFine = (c: Connectivity) => !c.isLoading && !c.hubError && !c.amError && !c.internetConnectionError;

/** Hands over to /projects once, when the orchestrator is connected and the checks are fine. */
function useHandOver(ready: boolean) {
  const navigate = useNavigate();
  const busy = useRef(false);
  useEffect(() => {
    if (!ready || busy.current) return;
    busy.current = true;
    logger.info(PUSHING_AWAY);
    void (async () => {
      try {
        await invoke('set_auto_launch_if_first_launch');
      } catch (failure) {
        // Launch at login is a convenience: its failure must not keep the user on this page.
        logger.error(AUTO_LAUNCH_FAILED, undefined, failure);
      }
      await navigate('/projects');
    })();
  }, [ready, navigate]);
}

function ConnectionError({ text, offerReport }: { text: string; offerReport: boolean }) {
  const { setDisplayProxyConfig } = useProxyDialog();
  const { sendLogsToS3 } = useLogReport();
  const { installationUuid, setInstallationUuid } = useApiContext();
  const { settings } = useConfig();
  const { addSuccessToast } = useToasts();
  const [sending, setSending] = useState(false);
  const send = async () => {
    setSending(true);
    const id = await installationIdFor(installationUuid, settings.orchestratorUrl);
    if (id && !installationUuid) setInstallationUuid(id);
    await sendLogsToS3({ errorMessage: text, installationUuid: id, onSuccess: () => addSuccessToast(REPORT_SENT) });
    setSending(false);
  };
  return (
    <IllustrationPage
      errorStyle
      heading="Connection error"
      description={text}
      illustration={<Logo />}
      callToAction={
        <Box sx={{ display: 'flex', gap: 1, justifyContent: 'center', flexWrap: 'wrap' }}>
          <Button variant="outlined" onClick={() => setDisplayProxyConfig(true)}>
            Configure proxy
          </Button>
          {offerReport && (
            <Button variant="outlined" isLoading={sending} loadingText={SENDING_REPORT} onClick={() => void send()}>
              {SEND_LOG_REPORT}
            </Button>
          )}
        </Box>
      }
    />
  );
}

function Progress() {
  const progress = useLaunchProgress();
  const { value, label } = progressDisplay(progress);
  return (
    <IllustrationPage
      heading={<Box component="span" sx={{ position: 'absolute', left: -10000 }}>Corvanta</Box>}
      illustration={<Logo animated />}
      callToAction={
        <Box sx={{ width: 320, display: 'flex', flexDirection: 'column', gap: 2 }}>
          <ProgressBar value={value} label={label} />
          {progress?.error && <Alert variant="error">{progress.error}</Alert>}
        </Box>
      }
    />
  );
}

export function StartPage() {
  const connectivity = useConnectivity();
  const { orchestratorConnected } = useOrchestratorConnection();
  const identity = useIdentity();
  const session = useSession();
  const { installationUuid } = useApiContext();
  const errorText = connectionErrorText(connectivity);

  useHandOver(orchestratorConnected && checksFine(connectivity));

  // The error is logged once per text, with what is known when it appears.
  const errorFields = useRef({});
  useEffect(() => {
    errorFields.current = {
      compute_instance_id: installationUuid,
      internetConnectionError: connectivity.internetConnectionError?.message,
      corvantaConnectionError: (connectivity.hubError ?? connectivity.amError)?.message,
      isLoggedIn: identity.isAuthenticated,
      username: session.username,
    };
  });
  useEffect(() => {
    if (errorText) logger.error(errorText, errorFields.current);
  }, [errorText]);

  if (errorText) return <ConnectionError text={errorText} offerReport={identity.isAuthenticated && !connectivity.internetConnectionError} />;
  return <Progress />;
}
