// The settings page's Diagnostics tab: log reports, hardware, version, the cache-encryption keys,
// the orchestrator's health with the supervisor's state, and the two network tests.
import { useEffect, useRef, useState } from 'react';
import { Box, CircularProgress, Divider, TextField as MuiTextField, Typography } from '@mui/material';
import CheckCircleIcon from '@mui/icons-material/CheckCircle';
import CancelIcon from '@mui/icons-material/Cancel';
import { proxiedFetch, type Fetcher } from '../api/proxiedFetch';
import { invoke } from '../bridge';
import type { Hardware } from '../commands';
import { Button } from '../components/Button';
import { useConfig } from '../config/ConfigProvider';
import { Modal } from '../components/Modal';
import { LogCollectionPreference } from '../logReport/preferences';
import {
  OrchestratorSocketEvent,
  useOrchestratorChannel,
  useOrchestratorConnection,
} from '../orchestrator/connectionContext';
import type { OrchestratorHealthResponse } from '../orchestrator/health';
import { logger } from '../telemetry/logger';
import { useFlagEnabled } from '../telemetry/flags';
import {
  ALREADY_CURRENT,
  COPY_CACHE_KEY,
  EXPORT_RECOVERY_KEY,
  NO_CACHES_RECORDED,
  RESTORE_AUDIT_EVENT,
  bytesOrNotAvailable,
  diagnosticModelUrl,
  gpuLines,
  lastExitText,
  orNotAvailable,
  orchestratorPidText,
  orchestratorVersionText,
  rejectionReason,
  restoreMessage,
  restoreReason,
  runHuggingfaceDownloadTest,
  supervisorText,
  type CopyAction,
} from './diagnostics';
import { Section } from './Section';

export const GPU_POLL_MS = 10_000;
export const COPIED_SHOWN_MS = 5_000;
export const RESTORED_TEXT = "Restored. The app's background service is restarting.";
export const NO_CACHES_TEXT =
  "No caches on this machine record which key encrypted them, so this key can't be checked. Restoring it replaces this machine's key, and EHR secrets saved since it was created will need re-entering. Restore anyway?";

type Log = Pick<typeof logger, 'info' | 'warn' | 'debug'>;
type TestState = 'idle' | 'running' | 'ok' | 'failed';

export interface DiagnosticsTabProps {
  appVersion?: string;
  userId?: string;
  getHealth: () => Promise<OrchestratorHealthResponse>;
  /** The secrets' unlock, run after a restore. */
  unlock: () => Promise<unknown>;
  log?: Log;
  /** The key actions' flags, when the caller has them already (else read here). */
  keyFlags?: { copyCacheKey: boolean; exportRecoveryKey: boolean };
  /** How the download test reaches Hugging Face (the user's proxy and the product's user agent). */
  fetcher?: Fetcher;
}

function Field({ label, value }: { label: string; value: React.ReactNode }) {
  return (
    <Box sx={{ display: 'flex', gap: 1 }}>
      <Typography sx={{ fontWeight: 600 }}>{label}:</Typography>
      <Typography component="span">{value}</Typography>
    </Box>
  );
}

function useHardware(): Hardware | undefined {
  const [hardware, setHardware] = useState<Hardware>();
  useEffect(() => {
    let live = true;
    const read = () =>
      invoke('get_gpu_data').then(
        (value) => live && setHardware(value),
        () => undefined,
      );
    void read();
    const timer = setInterval(read, GPU_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return hardware;
}

function CopyKeyButton({ action, userId, log }: { action: CopyAction; userId?: string; log: Log }) {
  const [status, setStatus] = useState<{ kind: 'copied' | 'failed'; text: string }>();
  const [busy, setBusy] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const run = async () => {
    clearTimeout(timer.current);
    setStatus(undefined);
    setBusy(true);
    try {
      await invoke(action.command);
      log.info(action.copiedLine, { event: action.auditEvent, outcome: 'copied', user_id: userId });
      setStatus({ kind: 'copied', text: 'Copied' });
      timer.current = setTimeout(() => setStatus(undefined), COPIED_SHOWN_MS);
    } catch (error) {
      const reason = rejectionReason(error);
      log.warn(action.notCopiedLine, { event: action.auditEvent, outcome: 'failed', reason, user_id: userId });
      setStatus({ kind: 'failed', text: action.message(reason) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Box sx={{ mb: 2 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
        <Button variant="outlined" isLoading={busy} onClick={() => void run()}>
          {action.label}
        </Button>
        {status && (
          <Typography role="status" color={status.kind === 'failed' ? 'error' : 'success.main'}>
            {status.text}
          </Typography>
        )}
      </Box>
      <Typography color="text.secondary" variant="body2">
        {action.help}
      </Typography>
    </Box>
  );
}

function RestoreKey({ userId, unlock, log }: { userId?: string; unlock: () => Promise<unknown>; log: Log }) {
  const [open, setOpen] = useState(false);
  const [key, setKey] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [note, setNote] = useState<string>();
  const [error, setError] = useState<string>();
  const [busy, setBusy] = useState(false);
  const [restored, setRestored] = useState(false);

  const reset = () => {
    setKey('');
    setConfirming(false);
    setNote(undefined);
    setError(undefined);
  };
  const cancel = () => {
    if (busy) return;
    reset();
    setOpen(false);
  };

  const restore = async () => {
    setBusy(true);
    setNote(undefined);
    setError(undefined);
    try {
      const answer = await invoke('restore_recovery_key', { recoveryKey: key, confirmNoCaches: confirming });
      if (answer === ALREADY_CURRENT) {
        setNote("That key is already this machine's key.");
        return;
      }
      log.info('Recovery key restore finished', { event: RESTORE_AUDIT_EVENT, outcome: 'restored', user_id: userId });
      reset();
      setOpen(false);
      setRestored(true);
      void unlock().catch(() => undefined);
    } catch (failure) {
      const reason = restoreReason(failure);
      log.warn('Recovery key not restored', { event: RESTORE_AUDIT_EVENT, outcome: 'refused', reason, user_id: userId });
      if (reason === NO_CACHES_RECORDED) setConfirming(true);
      else setError(restoreMessage(reason));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Box sx={{ mb: 2 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 2 }}>
        <Button variant="outlined" onClick={() => setOpen(true)}>
          Restore recovery key
        </Button>
        {restored && <Typography role="status">{RESTORED_TEXT}</Typography>}
      </Box>
      <Typography color="text.secondary" variant="body2">
        Puts back a recovery key exported from this machine, after a keychain reset or on a new machine. It is checked
        against the caches before anything changes.
      </Typography>
      <Modal
        open={open}
        heading="Restore recovery key"
        onClose={cancel}
        showCloseIcon={!busy}
        size="sm"
        footer={
          <>
            <Button variant="text" disabled={busy} onClick={cancel}>
              Cancel
            </Button>
            <Button
              actionType="danger"
              disabled={key.trim() === ''}
              isLoading={busy}
              loadingText="Restoring"
              onClick={() => void restore()}
            >
              {confirming ? 'Restore anyway' : 'Restore'}
            </Button>
          </>
        }
      >
        <Typography sx={{ mb: 2 }}>
          Paste the recovery key exported from this machine. It replaces this machine's key, and the app's background
          service restarts.
        </Typography>
        <MuiTextField
          label="Recovery key"
          type="password"
          fullWidth
          value={key}
          onChange={(event) => {
            setKey(event.target.value);
            setConfirming(false);
          }}
          slotProps={{ htmlInput: { spellCheck: false, autoCorrect: 'off', autoCapitalize: 'off', autoComplete: 'off' } }}
        />
        {confirming && <Typography sx={{ mt: 2 }}>{NO_CACHES_TEXT}</Typography>}
        {note && <Typography sx={{ mt: 2 }}>{note}</Typography>}
        {error && (
          <Typography role="alert" color="error" sx={{ mt: 2 }}>
            {error}
          </Typography>
        )}
      </Modal>
    </Box>
  );
}

function StatusMark({ state, error }: { state: TestState; error?: string }) {
  if (state === 'running') return <CircularProgress size={18} aria-label="Running" />;
  if (state === 'ok') return <CheckCircleIcon color="success" titleAccess="Passed" aria-label="Passed" />;
  if (state === 'failed')
    return (
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <CancelIcon color="error" titleAccess="Failed" aria-label="Failed" />
        {error && <Typography color="error">{error}</Typography>}
      </Box>
    );
  return null;
}

/** One network test: its name, "Run Test" (named for the test it runs) and the outcome's mark. */
function NetworkTestRow({ title, state, error, onRun }: { title: string; state: TestState; error?: string; onRun: () => void }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, mb: 1 }}>
      <Typography>{title}</Typography>
      <Button variant="outlined" size="sm" onClick={onRun} disabled={state === 'running'} aria-label={`Run Test: ${title}`}>
        Run Test
      </Button>
      <StatusMark state={state} error={error} />
    </Box>
  );
}

function HuggingfaceDownloadTest({ fetcher, log }: { fetcher: Fetcher; log: Log }) {
  const { settings } = useConfig();
  const [state, setState] = useState<TestState>('idle');
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const run = async () => {
    setState('running');
    const url = diagnosticModelUrl(settings.huggingFaceUrl, settings.huggingFaceTestModelRepository);
    const passed = await runHuggingfaceDownloadTest(fetcher, url, log);
    if (live.current) setState(passed ? 'ok' : 'failed');
  };

  return <NetworkTestRow title="Huggingface Model Download" state={state} onRun={() => void run()} />;
}

function MessageServiceTest({ log }: { log: Log }) {
  const channel = useOrchestratorChannel();
  const [state, setState] = useState<TestState>('idle');
  const [error, setError] = useState<string>();
  const remove = useRef<() => void>(undefined);
  useEffect(() => () => remove.current?.(), []);

  const run = () => {
    log.info('Emitting event to start message service diagnostics check.');
    setState('running');
    setError(undefined);
    if (remove.current) {
      log.debug('Message service diagnostics listener already registered');
    } else {
      remove.current = channel.addListener(
        OrchestratorSocketEvent.MessageServiceDiagnostics,
        (answer: { success?: boolean; error?: string } | undefined) => {
          if (answer?.success) setState('ok');
          else {
            setState('failed');
            setError(answer?.error);
          }
          remove.current?.();
          remove.current = undefined;
        },
      );
    }
    if (!channel.emit(OrchestratorSocketEvent.MessageServiceDiagnosticsCheck)) {
      setState('failed');
      setError('Unable to contact orchestrator.');
    }
  };

  return <NetworkTestRow title="Message Service Download Test" state={state} error={error} onRun={run} />;
}

export function DiagnosticsTab({ appVersion, userId, getHealth, unlock, log = logger, keyFlags, fetcher = proxiedFetch }: DiagnosticsTabProps) {
  const hardware = useHardware();
  const connection = useOrchestratorConnection();
  const copyFlag = useFlagEnabled(COPY_CACHE_KEY.flag);
  const exportFlag = useFlagEnabled(EXPORT_RECOVERY_KEY.flag);
  const copyCacheKey = keyFlags?.copyCacheKey ?? copyFlag;
  const exportRecoveryKey = keyFlags?.exportRecoveryKey ?? exportFlag;
  const [metadata, setMetadata] = useState<Record<string, unknown>>();
  const [health, setHealth] = useState<OrchestratorHealthResponse>();
  // The health call runs once when the tab opens, so it starts as loading.
  const [healthLoading, setHealthLoading] = useState(true);

  useEffect(() => {
    invoke('read_orchestrator_process_metadata').then(setMetadata, () => undefined);
  }, []);

  // Each round is one health call: the first when the tab opens, then one per refresh.
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    getHealth()
      .then(
        (answer) => live && setHealth(answer),
        () => undefined, // the section keeps its last answer; the client logs the failure
      )
      .finally(() => live && setHealthLoading(false));
    return () => {
      live = false;
    };
  }, [getHealth, round]);
  const refresh = () => {
    setHealthLoading(true);
    setRound((n) => n + 1);
  };

  const supervisor = connection.supervisor;
  return (
    <Box>
      <Section title="Log reports">
        <LogCollectionPreference />
      </Section>
      <Divider />
      <Section title="Hardware">
        {gpuLines(hardware).map((line) => (
          <Typography key={line}>{line}</Typography>
        ))}
      </Section>
      <Divider />
      <Section title="Application Version">
        <Typography>{appVersion || 'Unknown'}</Typography>
      </Section>
      {(copyCacheKey || exportRecoveryKey) && (
        <>
          <Divider />
          <Section title="Cache encryption">
            {copyCacheKey && <CopyKeyButton action={COPY_CACHE_KEY} userId={userId} log={log} />}
            {exportRecoveryKey && (
              <>
                <CopyKeyButton action={EXPORT_RECOVERY_KEY} userId={userId} log={log} />
                <RestoreKey userId={userId} unlock={unlock} log={log} />
              </>
            )}
          </Section>
        </>
      )}
      <Divider />
      <Section
        title="Orchestrator"
        aside={
          <>
            <Typography color="text.secondary">
              {orchestratorVersionText(connection.orchestratorMigrating, connection.orchestratorVersion)}
            </Typography>
            {healthLoading && <CircularProgress size={18} aria-label="Loading orchestrator data" />}
          </>
        }
      >
        <Button variant="outlined" size="sm" onClick={refresh} sx={{ mb: 1 }}>
          Refresh Orchestrator Data
        </Button>
        {health && (
          <>
            <Field
              label="Status"
              value={
                <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
                  <Box
                    component="span"
                    sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: connection.orchestratorConnected ? 'success.main' : '#e91e63' }}
                  />
                  {connection.orchestratorConnected ? 'Connected' : 'Disconnected'}
                </Box>
              }
            />
            <Field label="Installation UUID" value={health.installation_uuid} />
            <Field label="Hardware Acceleration" value={health.hardware_acceleration} />
            <Field label="Orchestrator Process ID" value={orchestratorPidText(metadata?.pid, health.orchestrator_pid)} />
            <Field label="Orchestrator Process Real Memory" value={bytesOrNotAvailable(health.orchestrator_memory)} />
            <Field label="Pod Process ID" value={orNotAvailable(health.pod_pid)} />
            <Field label="Pod Process Real Memory" value={bytesOrNotAvailable(health.pod_memory)} />
          </>
        )}
        <Field label="Supervisor" value={supervisorText(supervisor)} />
        <Field label="Last Orchestrator Exit" value={lastExitText(supervisor?.lastExit)} />
      </Section>
      <Divider />
      <Section title="Network">
        <HuggingfaceDownloadTest fetcher={fetcher} log={log} />
        <MessageServiceTest log={log} />
      </Section>
    </Box>
  );
}
