// The local pod in the provider stack: one controller for the page's life, fed the session, the
// user's pod record, the flags and the orchestrator connection; it provides the pod's context
// for the dataset and project pages and the credentials context for the banner and sign-out.
import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useApiContext } from '../api/ApiProvider';
import { readAuth } from '../api/hooks';
import { proxiedFetch, userAgent } from '../api/proxiedFetch';
import { sendHttpRequest } from '../api/request';
import { useSession } from '../auth/AuthProvider';
import { useConfig } from '../config/ConfigProvider';
import { LocalPodCredentialsContext, type LocalPodCredentials } from '../frame/slots';
import { PodState } from '../orchestrator/client';
import { OrchestratorSocketEvent, useOrchestratorChannel, useOrchestratorConnection } from '../orchestrator/connectionContext';
import { useTaskRunning } from '../tasks/taskRunContext';
import { useOrchestratorClient } from '../orchestrator/useOrchestratorClient';
import { useFlag } from '../telemetry/flags';
import { appLog, errorText } from '../telemetry/logger';
import { readCredentials, writeCredentials } from './credentials';
import { datasetStatusFromPod, isDatasetDisabled, orchestratorError, type DatasetStatus, type LoadingLocalPodData, type LocalPod } from './datasetStatus';
import { sendDatasetConnectionEvent } from './heap';
import type { HubRequest } from './hubApi';
import type { UnlockOutcome } from './hubRoad';
import { buildDatasetEntry as catalogueBuildDatasetEntry, checkArchivedDatasetName as catalogueCheckArchivedDatasetName, PASSWORD_FIELD_IDS } from '../datasets';
import { splitSecrets as fileSplitSecrets } from './credentials';
import type { BuildDatasetEntry, CheckArchivedDatasetName, SplitSecrets } from './injected';
import { LocalPodController, type AddDatasetArgs, type ApplyResult, type LocalPodSnapshot, type PodOrchestrator } from './localPod';
import { ensurePodDbDirectory, type PodDataDeps } from './localPodData';
import type { DatasetUserInputs, DatasourceEntry } from './types';
import { useLocalPodData } from './useLocalPodData';

export interface LocalPodContextValue {
  localPod: LocalPod;
  loadingLocalPodData?: LoadingLocalPodData;
  localPodError?: string;
  connectingDataset?: DatasetUserInputs & { linkDatasetToProjectId?: string };
  datasetsWaitingForCredentials: string[];
  datasetsWithUnsentCredentials: string[];
  credentialsReadable: boolean;
  unlockSecrets(): Promise<UnlockOutcome>;
  ensureLocalPodIsRunning(): Promise<void>;
  addDatasetToLocalPodConfig(args: AddDatasetArgs): Promise<{ generatedDataset?: DatasourceEntry; success: boolean; error?: string }>;
  removeDatasetFromLocalPodConfigAndHub(name: string): Promise<{ success: boolean; errorMessage?: string; podName: string }>;
  toggleLocalDatasetStatus(args: { datasetName: string; datasetEnabledValue: boolean; datasetLoadingStatus: string }): Promise<boolean | undefined>;
  editDatasetSchemaOnLocalPodConfig(name: string, forceStypes?: Record<string, string[]>, columnDescriptions?: Record<string, unknown>): Promise<ApplyResult>;
  updateAllDatasetsWithNewEHRConfig(ehrAuthenticationConfig: unknown, smartOnFhirPairingEnabled: unknown): Promise<void>;
  /** The status of one dataset as the pages show it. */
  datasetStatus(datasetName: string): DatasetStatus;
}

const notProvided = () => Promise.reject(new Error('The local pod is not available here'));

export const LocalPodContext = createContext<LocalPodContextValue>({
  localPod: { podData: null, podState: undefined },
  datasetsWaitingForCredentials: [],
  datasetsWithUnsentCredentials: [],
  credentialsReadable: true,
  unlockSecrets: async () => 'unlocked',
  ensureLocalPodIsRunning: async () => undefined,
  addDatasetToLocalPodConfig: notProvided,
  removeDatasetFromLocalPodConfigAndHub: notProvided,
  toggleLocalDatasetStatus: notProvided,
  editDatasetSchemaOnLocalPodConfig: notProvided,
  updateAllDatasetsWithNewEHRConfig: notProvided,
  datasetStatus: () => 'loading',
});
export const useLocalPod = () => useContext(LocalPodContext);

export interface LocalPodProviderProps {
  children: ReactNode;
  buildDatasetEntry?: BuildDatasetEntry;
  checkArchivedDatasetName?: CheckArchivedDatasetName;
  splitSecrets?: SplitSecrets;
  /** Ids of the dataset wizard's password fields (the catalogue's). */
  passwordFieldIds?: ReadonlySet<string>;
  /** The orchestrator's pod calls (the configured client by default). */
  orchestrator?: PodOrchestrator;
}

const noTaskRequest = () => undefined;

/** The expiry a JWT access token carries, if any. */
function tokenExpiry(token: string): Date | undefined {
  try {
    const payload = JSON.parse(atob(token.split('.')[1]!.replace(/-/g, '+').replace(/_/g, '/'))) as { exp?: unknown };
    return typeof payload.exp === 'number' ? new Date(payload.exp * 1000) : undefined;
  } catch {
    return undefined;
  }
}

interface Latest {
  session: ReturnType<typeof useSession>;
  api: ReturnType<typeof useApiContext>;
  flags: { hubHosted: boolean; ehrAuthenticationConfig: unknown; smartOnFhirPairingEnabled: unknown };
  saveUserPodData: ReturnType<typeof useLocalPodData>['saveUserPodData'];
  saveHubHostedDatasetConfigsMigration: ReturnType<typeof useLocalPodData>['saveHubHostedDatasetConfigsMigration'];
  settings: ReturnType<typeof useConfig>['settings'];
  /** The task-run state's pod is ready and its task runs. */
  taskRunning: boolean;
}

/** What the controller reads at each call: the values of the provider's last render. */
class LatestValues {
  constructor(public current: Latest) {}
  set(values: Latest): void {
    this.current = values;
  }
}

function createController(
  latest: { readonly current: Latest },
  fixed: {
    orchestrator: PodOrchestrator;
    client: ReturnType<typeof useOrchestratorClient>;
    buildDatasetEntry: BuildDatasetEntry;
    checkArchivedDatasetName: CheckArchivedDatasetName | undefined;
    splitSecrets: SplitSecrets;
    passwordFieldIds: ReadonlySet<string>;
  },
): LocalPodController {
  const current = () => latest.current;
  const hubRequest: HubRequest = async (method, path, body) => {
    const { authToken } = await readAuth(current().api.session);
    const sent = await sendHttpRequest({
      fetcher: proxiedFetch,
      url: `${current().settings.hubUrl}${path}`,
      method,
      body: body === undefined ? null : JSON.stringify(body),
      userAgent: userAgent(),
      auth: { authToken },
    });
    return { ok: sent.ok, status: sent.status, data: sent.data };
  };
  let podDb: Promise<string> | undefined;
  return new LocalPodController({
    orchestrator: fixed.orchestrator,
    hubRequest,
    get hubUrl() {
      return current().settings.hubUrl;
    },
    session: () => current().session,
    accessToken: async () => {
      const apiSession = current().api.session;
      const token = await apiSession.getValidToken({ token: apiSession.authToken, exp: apiSession.exp });
      if (!token) return undefined;
      return { token, exp: token === apiSession.authToken ? apiSession.exp : tokenExpiry(token) };
    },
    savePodData: (podConfig, podUserInputs) => current().saveUserPodData(podConfig, podUserInputs),
    saveMigration: (record) => current().saveHubHostedDatasetConfigsMigration(record),
    readCredentials: () => readCredentials(current().session.sub),
    writeCredentials: (changes, verb) => writeCredentials(current().session.sub, changes, verb),
    passwordFieldIds: fixed.passwordFieldIds,
    hubHostedFlag: () => current().flags.hubHosted,
    ehrFlags: () => current().flags,
    get nextgenFhirBaseUrl() {
      return current().settings.nextgenFhirBaseUrl;
    },
    taskRunning: () => current().taskRunning,
    installationUuid: () => fixed.client.getInstallationUuid(),
    podDbFolder: () => (podDb ??= ensurePodDbDirectory()),
    sendEvent: (input) => sendDatasetConnectionEvent({ trackUrl: current().settings.heapTrackUrl, appId: current().settings.heapAppId }, input),
    buildDatasetEntry: fixed.buildDatasetEntry,
    checkArchivedDatasetName:
      fixed.checkArchivedDatasetName ??
      ((hubUrl, username, identifier) =>
        catalogueCheckArchivedDatasetName(hubUrl, username, identifier, { fetcher: proxiedFetch, userAgent: userAgent(), session: current().api.session })),
    splitSecrets: fixed.splitSecrets,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => new Date(),
  });
}

export function LocalPodProvider({
  children,
  buildDatasetEntry = catalogueBuildDatasetEntry,
  checkArchivedDatasetName,
  splitSecrets = fileSplitSecrets,
  passwordFieldIds = PASSWORD_FIELD_IDS,
  orchestrator,
}: LocalPodProviderProps) {
  const { settings } = useConfig();
  const session = useSession();
  const api = useApiContext();
  const connection = useOrchestratorConnection();
  const channel = useOrchestratorChannel();
  const client = useOrchestratorClient(noTaskRequest);
  const flags = {
    hubHosted: useFlag('enableHubHostedDatasetConfigs') === true,
    ehrAuthenticationConfig: useFlag('ehrAuthenticationConfig'),
    smartOnFhirPairingEnabled: useFlag('smartOnFhirPairingEnabled'),
  };

  const podDataDeps = useMemo<PodDataDeps>(() => ({ installationUuid: () => client.getInstallationUuid(), passwordFieldIds }), [client, passwordFieldIds]);
  const { userPodData, saveUserPodData, saveHubHostedDatasetConfigsMigration } = useLocalPodData(podDataDeps);

  // The controller lives as long as the provider and reads the latest values through this.
  const taskRunning = useTaskRunning();
  const values: Latest = { session, api, flags, saveUserPodData, saveHubHostedDatasetConfigsMigration, settings, taskRunning };
  const [latest] = useState(() => new LatestValues(values));
  useLayoutEffect(() => latest.set(values));
  const [controller] = useState(() =>
    createController(latest, { orchestrator: orchestrator ?? client, client, buildDatasetEntry, checkArchivedDatasetName, splitSecrets, passwordFieldIds }),
  );
  const snapshot: LocalPodSnapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);

  const podData = userPodData.podName ? userPodData : null;
  useEffect(() => controller.setPodData(podData), [controller, podData]);

  // A new user: the lists of the previous one go.
  const seenSub = useRef(session.sub);
  useEffect(() => {
    if (seenSub.current === session.sub) return;
    seenSub.current = session.sub;
    controller.reset();
  }, [controller, session.sub]);

  // The pod follows the orchestrator: at ready, at every change of the record, at every focus.
  // A record the pod has just taken through an apply needs no check of its own: the apply
  // already read the pod's state and brought it in line.
  const ready = connection.orchestratorReady;
  const wasReady = useRef(false);
  useEffect(() => {
    const becameReady = ready && !wasReady.current;
    wasReady.current = ready;
    if (!ready || !podData) return;
    if (!becameReady && controller.servesRecord(podData)) return;
    void controller.ensureLocalPodIsRunning();
  }, [controller, ready, podData]);
  useEffect(() => {
    if (!ready) return;
    const onFocus = () => void controller.ensureLocalPodIsRunning();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [controller, ready]);

  // The pod's start-up events, straight from the channel: the task-run state keeps the same
  // events, but following them there would render every page again for each one.
  useEffect(
    () =>
      channel.addListener(OrchestratorSocketEvent.PodInit, (event: unknown) => {
        if (typeof event === 'object' && event !== null) controller.onPodInit(event as { event?: string; message?: string });
      }),
    [channel, controller],
  );

  const orchestratorProblem = orchestratorError(connection);
  const podState = orchestratorProblem ? PodState.NOT_RUNNING : snapshot.podState;
  const localPodError = orchestratorProblem ?? snapshot.podError;
  const waiting = snapshot.datasetsWaitingForCredentials;
  const unsentOnly = useMemo(() => snapshot.unsent.filter((name) => !waiting.includes(name)), [snapshot.unsent, waiting]);

  const value = useMemo<LocalPodContextValue>(() => {
    const localPod = { podData, podState };
    return {
      localPod,
      loadingLocalPodData: snapshot.loadingLocalPodData,
      localPodError,
      connectingDataset: snapshot.connectingDataset,
      datasetsWaitingForCredentials: waiting,
      datasetsWithUnsentCredentials: unsentOnly,
      credentialsReadable: snapshot.credentialsReadable,
      unlockSecrets: () => controller.hub.unlockSecrets(),
      ensureLocalPodIsRunning: () => controller.ensureLocalPodIsRunning(),
      addDatasetToLocalPodConfig: (args) => controller.addDatasetToLocalPodConfig(args),
      removeDatasetFromLocalPodConfigAndHub: (name) => controller.removeDatasetFromLocalPodConfigAndHub(name),
      toggleLocalDatasetStatus: (args) => controller.toggleLocalDatasetStatus(args),
      editDatasetSchemaOnLocalPodConfig: (name, stypes, descriptions) => controller.editDatasetSchemaOnLocalPodConfig(name, stypes, descriptions),
      updateAllDatasetsWithNewEHRConfig: (config, pairing) => controller.updateAllDatasetsWithNewEHRConfig(config, pairing),
      datasetStatus: (datasetName) =>
        datasetStatusFromPod({
          podState,
          podError: localPodError,
          loadingLocalPodData: snapshot.loadingLocalPodData,
          datasetName,
          datasetDisabled: isDatasetDisabled(localPod, datasetName),
        }),
    };
  }, [controller, podData, podState, localPodError, snapshot, waiting, unsentOnly]);

  const credentials = useMemo<LocalPodCredentials>(() => {
    const named = (names: string[]) =>
      names.map((name) => ({ name, displayName: podData?.podConfig?.datasources?.find((e) => e.name === name)?.datasource_details_config?.display_name }));
    return {
      waitingDatasets: named(waiting),
      unsentDatasets: named(unsentOnly),
      credentialsReadable: snapshot.credentialsReadable,
      unlockSecrets: () => controller.hub.unlockSecrets(),
      stopPod: async () => {
        try {
          await controller.stopPod();
        } catch (error) {
          appLog.warn(`Could not stop the local pod: ${errorText(error)}`);
        }
      },
    };
  }, [controller, podData, waiting, unsentOnly, snapshot.credentialsReadable]);

  return (
    <LocalPodCredentialsContext.Provider value={credentials}>
      <LocalPodContext.Provider value={value}>{children}</LocalPodContext.Provider>
    </LocalPodCredentialsContext.Provider>
  );
}
