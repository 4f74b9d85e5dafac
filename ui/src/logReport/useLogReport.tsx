// The log report: sending the application's log to the platform, and the error toast that
// offers it (or says it went automatically), with its notice once per session per kind.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Box, Typography } from '@mui/material';
import { SWRConfig, useSWRConfig } from 'swr';
import { invoke } from '../bridge';
import { ApiContext, useApiContext, type ApiContextValue } from '../api/ApiProvider';
import { readAuth } from '../api/hooks';
import { sendHttpRequest } from '../api/request';
import { apiUrl } from '../api/urls';
import { useConfig } from '../config/ConfigProvider';
import { useToasts } from '../toasts/Toasts';
import { Button } from '../components/Button';
import { Link } from '../components/Misc';
import { relaunch } from '../plugins/process';
import { logger } from '../telemetry/logger';
import { sendFailedText, sendLogs, type SendLogsDeps } from './sendLogs';
import { AUTO_NOTICE_KEY, MANUAL_NOTICE_KEY, useSessionFlag, writeSessionFlag } from './notices';
import { LogCollectionPrompt, useUserPreferences } from './preferences';

export { clearLogNotices } from './notices';

export interface SendLogsOptions {
  errorMessage: string;
  installationUuid?: string;
  onSuccess?: () => void;
  onFailure?: (error: unknown) => void;
}

export interface ErrorLogToastOptions {
  errorMessage: string;
  /** Shown in place of `errorMessage` when given. */
  toastBody?: ReactNode;
  /** The toast's heading. */
  title?: ReactNode;
  installationUuid?: string;
  /** Milliseconds, 10 s by default; 0 keeps the toast until it is closed. */
  toastDuration?: number;
  showRestartButton?: boolean;
  sendLogsAutomatically?: boolean;
}

export interface LogReport {
  isLoading: boolean;
  sendLogsToS3(options: SendLogsOptions): Promise<void>;
  /** Shows the error toast with its report button; answers the toast's id. */
  showErrorLogToast(options: ErrorLogToastOptions): string;
}

export const SEND_LOG_REPORT = 'Send log report';
export const SENDING_REPORT = 'Sending report';
export const REPORT_SENT = 'Log report sent successfully';
export const QUIT_AND_RELAUNCH = 'Quit and relaunch';
export const LOGS_PATH = '/api/logs';
const DIAGNOSTICS = '/settings?view=diagnostics';

/** The live surroundings of a report: the program's two commands and the hub's upload target. */
export function liveSendDeps(api: ApiContextValue, hubLogsUrl: string): SendLogsDeps {
  return {
    prepareLogFile: () => invoke('prepare_log_file_upload'),
    requestUploadTarget: async (body) => {
      const auth = await readAuth(api.session);
      const answer = await sendHttpRequest({ fetcher: api.fetcher, url: hubLogsUrl, method: 'POST', body: JSON.stringify(body), userAgent: api.userAgent, auth });
      return { status: answer.status, data: answer.data };
    },
    uploadLogFile: ({ uploadUrl, uploadFields }) => invoke('upload_log_file', { uploadUrl, uploadFields }),
  };
}

/** What one toast remembers: whether it showed its notice. */
class ToastNotice {
  shown = false;
  constructor(readonly key: string) {}
  markShown() {
    this.shown = true;
  }
  /** The toast went: a notice it showed is not shown again in this session. */
  settle() {
    if (this.shown) writeSessionFlag(this.key, true);
  }
}

// Toasts render outside the API provider; their content carries the API context and the request
// cache of the page that raised them, so the preference prompt inside reads the same answers
// (and a toast does not read again what the page has just read).
function CarriedContexts({ api, cache, children }: { api: ApiContextValue; cache: ReturnType<typeof useSWRConfig>['cache']; children: ReactNode }) {
  const swr = useMemo(() => ({ provider: () => cache, shouldRetryOnError: false, revalidateIfStale: false }), [cache]);
  return (
    <ApiContext.Provider value={api}>
      <SWRConfig value={swr}>{children}</SWRConfig>
    </ApiContext.Provider>
  );
}

function Notice({ automatic, notice }: { automatic: boolean; notice: ToastNotice }) {
  const alreadyShown = useSessionFlag(notice.key);
  // Once this toast shows its notice it keeps it, even when another toast's departure sets the mark.
  const [show] = useState(() => notice.shown || !alreadyShown);
  useEffect(() => {
    if (show) notice.markShown();
  }, [show, notice]);
  if (!show) return null;
  return (
    <Typography variant="body2" sx={{ mt: 0.5 }} data-testid="log-report-notice">
      {automatic ? 'Log report sent automatically. ' : 'You can send logs now or turn on automatic log uploads in '}
      <Link to={DIAGNOSTICS}>{automatic ? 'View settings' : 'Settings'}</Link>
    </Typography>
  );
}

function LogToastBody({
  body,
  automatic,
  notice,
  showRestartButton,
  send,
  toastId,
}: {
  body: ReactNode;
  automatic: boolean;
  notice: ToastNotice;
  showRestartButton: boolean;
  send: () => Promise<boolean>;
  toastId: () => string;
}) {
  const { deleteToast, addSuccessToast } = useToasts();
  const [sending, setSending] = useState(false);
  const onSend = async () => {
    if (sending) return;
    setSending(true);
    const sent = await send();
    setSending(false);
    if (sent) {
      deleteToast(toastId());
      addSuccessToast(REPORT_SENT);
    }
  };
  return (
    <Box>
      {typeof body === 'string' ? <Typography variant="body2">{body}</Typography> : body}
      <Notice automatic={automatic} notice={notice} />
      {(!automatic || showRestartButton) && (
        <Box sx={{ display: 'flex', gap: 1, mt: 1, flexWrap: 'wrap' }}>
          {!automatic && (
            <Button variant="outlined" size="sm" isLoading={sending} loadingText={SENDING_REPORT} onClick={() => void onSend()}>
              {SEND_LOG_REPORT}
            </Button>
          )}
          {showRestartButton && (
            <Button variant="outlined" size="sm" onClick={() => void relaunch().catch((failure: unknown) => logger.error('Could not relaunch the app', undefined, failure))}>
              {QUIT_AND_RELAUNCH}
            </Button>
          )}
        </Box>
      )}
      {!automatic && (
        <Box sx={{ mt: 1 }}>
          <LogCollectionPrompt />
        </Box>
      )}
    </Box>
  );
}

export function useLogReport(): LogReport {
  const toasts = useToasts();
  const config = useConfig();
  const api = useApiContext();
  const { cache } = useSWRConfig();
  const preferences = useUserPreferences();
  const [inFlight, setInFlight] = useState(0);
  const autoEnabled = useRef(false);
  useEffect(() => {
    autoEnabled.current = preferences.data?.autoLogCollectionEnabled === true;
  }, [preferences.data]);

  const hubLogsUrl = apiUrl(config, 'hub', LOGS_PATH);
  const supportEmail = config.settings.supportEmail;
  const deps = useMemo(() => liveSendDeps(api, hubLogsUrl), [api, hubLogsUrl]);

  const sendLogsToS3 = useCallback(
    async ({ errorMessage, installationUuid, onSuccess, onFailure }: SendLogsOptions) => {
      setInFlight((n) => n + 1);
      try {
        await sendLogs(deps, { errorMessage, installationUuid });
      } catch (failure) {
        logger.error('Failed to send logs to S3', undefined, failure);
        toasts.addErrorToast(sendFailedText(supportEmail));
        onFailure?.(failure);
        return;
      } finally {
        setInFlight((n) => n - 1);
      }
      onSuccess?.();
    },
    [deps, toasts, supportEmail],
  );

  const showErrorLogToast = useCallback(
    ({ errorMessage, toastBody, title, installationUuid, toastDuration = 10_000, showRestartButton = false, sendLogsAutomatically = false }: ErrorLogToastOptions) => {
      // Only an explicit yes from the user, and a caller that allows it, sends on its own.
      const automatic = sendLogsAutomatically && autoEnabled.current;
      if (automatic) void sendLogsToS3({ errorMessage, installationUuid });
      const notice = new ToastNotice(automatic ? AUTO_NOTICE_KEY : MANUAL_NOTICE_KEY);
      let id = '';
      const send = () =>
        new Promise<boolean>((resolve) => void sendLogsToS3({ errorMessage, installationUuid, onSuccess: () => resolve(true), onFailure: () => resolve(false) }));
      id = toasts.addToast({
        type: 'error',
        title,
        content: (
          <CarriedContexts api={api} cache={cache}>
            <LogToastBody body={toastBody ?? errorMessage} automatic={automatic} notice={notice} showRestartButton={showRestartButton} send={send} toastId={() => id} />
          </CarriedContexts>
        ),
        duration: toastDuration || undefined,
        noDuration: toastDuration === 0,
        onRemoved: () => notice.settle(),
      });
      return id;
    },
    [api, cache, sendLogsToS3, toasts],
  );

  return { isLoading: inFlight > 0, sendLogsToS3, showErrorLogToast };
}
