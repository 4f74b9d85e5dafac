// The orchestrator connection for every page: the shared record, the latest launch progress and
// the one channel (see connectionStatus.ts for the rules), plus the background-updates switch
// forwarded to the program.
import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { invoke, listen } from '../bridge';
import { useConfig } from '../config/ConfigProvider';
import { useApiContext } from '../api/ApiProvider';
import { useLogReport } from '../logReport/useLogReport';
import { useToasts } from '../toasts/Toasts';
import { useFlag } from '../telemetry/flags';
import { appLog, logger } from '../telemetry/logger';
import { INSTALLATION_UUID_KEY, OrchestratorClient } from './client';
import { orchestratorChannel } from './channel';
import { forwardBackgroundUpdates, OrchestratorStatus } from './connectionStatus';
import {
  LaunchProgressContext,
  OrchestratorChannelContext,
  OrchestratorConnectionContext,
  type OrchestratorChannel,
  type OrchestratorDownloadProgress,
} from './connectionContext';
import { getSupervisorEvent, onSupervisorEvent } from './supervisor';

export const LAUNCH_PROGRESS_EVENT = 'LAUNCH_PROGRESS';

function storedInstallationUuid(): string | undefined {
  try {
    const id = JSON.parse(window.localStorage.getItem(INSTALLATION_UUID_KEY) ?? 'null') as unknown;
    return typeof id === 'string' ? id : undefined;
  } catch {
    return undefined;
  }
}

/** A value the status's callbacks read when they run, set after each render. */
class Current<T> {
  constructor(public value: T) {}
  set(value: T): void {
    this.value = value;
  }
}

export function OrchestratorConnectionProvider({
  children,
  channel: given,
}: {
  children: ReactNode;
  /** The channel to use in place of the page's own (tests). */
  channel?: OrchestratorChannel & { markVerified?(): void };
}) {
  const { settings } = useConfig();
  const toasts = useToasts();
  const logReport = useLogReport();
  const api = useApiContext();
  // What the notices go through, kept current for the status's callbacks.
  const [live] = useState(() => new Current({ toasts, logReport, api }));
  useLayoutEffect(() => live.set({ toasts, logReport, api }));

  const channel = useMemo(() => given ?? orchestratorChannel(settings.orchestratorUrl), [given, settings.orchestratorUrl]);
  const [status] = useState(() => {
    const client = new OrchestratorClient({ baseUrl: settings.orchestratorUrl, buildTaskRequest: () => null });
    return new OrchestratorStatus({
      channel,
      expectedUuid: async () => (await invoke('get_orchestrator_uuid')).uuid,
      readSupervisor: getSupervisorEvent,
      onSupervisorEvent,
      probeReadiness: () => client.probeOrchestratorReadiness(),
      getHealth: () => client.getOrchestratorHealth(),
      setLoggerIdentity: (identity) => logger.setOrchestratorIdentity(identity),
      appLog,
      logger: { info: (line) => logger.info(line), warn: (line) => logger.warn(line) },
      notices: {
        problemReport: (options) => live.value.logReport.showErrorLogToast(options),
        info: (title, text) => live.value.toasts.addInfoToast(text, { title, noDuration: true }),
        success: (title, text) => live.value.toasts.addSuccessToast(text, { title }),
        warning: (title, text) => live.value.toasts.addWarningToast(text, { title }),
        remove: (id) => live.value.toasts.deleteToast(id),
      },
      installationUuid: () => live.value.api.installationUuid ?? storedInstallationUuid(),
      storage: window.localStorage,
      now: () => Date.now(),
    });
  });

  useEffect(() => {
    status.start();
    return () => status.stop();
  }, [status]);
  const state = useSyncExternalStore(status.subscribe, status.getSnapshot);

  const [launch, setLaunch] = useState<OrchestratorDownloadProgress | undefined>(undefined);
  useEffect(
    () =>
      listen<OrchestratorDownloadProgress>(LAUNCH_PROGRESS_EVENT, (progress) => {
        console.debug(`Launch progress: ${JSON.stringify(progress)}`);
        setLaunch(progress ?? undefined);
      }),
    [],
  );
  useEffect(() => status.setLaunchProgress(launch), [status, launch]);

  const backgroundUpdates = useFlag('enableOrchestratorBackgroundUpdates');
  useEffect(() => {
    void forwardBackgroundUpdates(backgroundUpdates, (enabled) => invoke('set_orchestrator_background_updates', { enabled }), appLog);
  }, [backgroundUpdates]);

  return (
    <OrchestratorChannelContext.Provider value={channel}>
      <LaunchProgressContext.Provider value={launch}>
        <OrchestratorConnectionContext.Provider value={state}>{children}</OrchestratorConnectionContext.Provider>
      </LaunchProgressContext.Provider>
    </OrchestratorChannelContext.Provider>
  );
}
