// The local pod as the interface sees it: whether it runs, starting it with the user's
// configuration, applying each change to the running pod or by a restart, and the datasets'
// registration on the hub. Devices whose datasets moved to the hub apply changes through
// `HubRoad` (hubRoad.ts). No React here: the provider feeds it the session, the pod record and
// the connection, and renders what it publishes.
import { PodState, type OrchestratorClient } from '../orchestrator/client';
import { appLog, errorText, logger } from '../telemetry/logger';
import type { CredentialsRead, CredentialsWrite, DatasetCredentials, DatasetSecrets, PodPair } from './credentials';
import { datasetsWaitingForSecrets, withStoredSecrets } from './deviceLocal';
import type { LoadingLocalPodData } from './datasetStatus';
import { editDatasetSchema, removeDatasetFromPodConfig, setDatasetEnabled } from './editing';
import { deriveEhrConfig, refreshEhrConfig, type EhrConfig } from './ehrConfig';
import type { DatasetEventInput } from './heap';
import { ComputeClusters, deleteDataset, NO_SESSION_FOR_DELETE, registerDataset, type HubRequest } from './hubApi';
import { HubRoad } from './hubRoad';
import { newPodConfig } from '../datasets/buildEntry';
import type { BuildDatasetEntry, CheckArchivedDatasetName, SplitSecrets } from './injected';
import { resolveHostname } from './localPodData';
import type { DatasetUserInputs, DatasourceEntry, HubHostedDatasetConfigs, LocalPodData, PodConfig, PodUserInputs } from './types';

export type PodOrchestrator = Pick<
  OrchestratorClient,
  'getPodStatus' | 'stopPod' | 'updatePodConfig' | 'startCompute' | 'updateDeviceLocalArgs' | 'refreshDatasetsFromHub'
>;

export interface PodSession {
  token?: string;
  sub?: string;
  userId?: string;
  username?: string;
}

export interface LocalPodDeps {
  orchestrator: PodOrchestrator;
  hubRequest: HubRequest;
  hubUrl: string;
  session(): PodSession;
  /** A valid access token with its expiry (renewed when expired), or nothing. */
  accessToken(): Promise<{ token?: string; exp?: Date } | undefined>;
  savePodData(podConfig: PodConfig | null, podUserInputs: PodUserInputs | undefined): Promise<boolean>;
  saveMigration(record: HubHostedDatasetConfigs): Promise<boolean>;
  readCredentials(): Promise<CredentialsRead>;
  writeCredentials(changes: Record<string, DatasetSecrets | null>, verb: 'store' | 'put back' | 'remove'): Promise<CredentialsWrite>;
  passwordFieldIds: ReadonlySet<string>;
  /** `enableHubHostedDatasetConfigs` is exactly true. */
  hubHostedFlag(): boolean;
  ehrFlags(): { ehrAuthenticationConfig: unknown; smartOnFhirPairingEnabled: unknown };
  nextgenFhirBaseUrl?: string;
  taskRunning(): boolean;
  installationUuid(): Promise<string | undefined>;
  podDbFolder(): Promise<string>;
  sendEvent(input: DatasetEventInput): Promise<void>;
  buildDatasetEntry: BuildDatasetEntry;
  checkArchivedDatasetName: CheckArchivedDatasetName;
  splitSecrets: SplitSecrets;
  sleep(ms: number): Promise<void>;
  now(): Date;
}

export interface LocalPodSnapshot {
  podState?: PodState;
  loadingLocalPodData?: LoadingLocalPodData;
  /** The last pod error text. */
  podError?: string;
  connectingDataset?: DatasetUserInputs & { linkDatasetToProjectId?: string };
  datasetsWaitingForCredentials: string[];
  unsent: string[];
  credentialsReadable: boolean;
}

export interface ApplyResult {
  success: boolean;
  error?: string;
}

export interface AddDatasetArgs {
  data: DatasetUserInputs;
  handleLinkDataset?: (name: string) => void | Promise<void>;
  linkDatasetToProjectId?: string;
  computeClusterIds?: string[];
  runMode?: string;
}

export const POLL_MS = 3_000;
export const READY_LIMIT_MS = 3_600_000;
export const NEED_NEW_SESSION = 'Need a new session to bring the datasets online';
export const TIMED_OUT = 'Timed out waiting for pod to be ready';
export const ADD_FAILED = 'Could not add dataset to local configuration.';
export const REMOTE_CREATE_FAILED = 'An unexpected error occurred while creating the dataset. Please try again or contact support if the problem persists.';
/** The pod took the change but the file could not be written; the save is retried later. */
export const SAVE_FAILED = 'The change is running, but it could not be saved on this computer. It is saved again with the next change.';

const initialSnapshot = (): LocalPodSnapshot => ({ datasetsWaitingForCredentials: [], unsent: [], credentialsReadable: true });

const namesText = (names: string[]) => (names.length ? names.join(', ') : 'none');

export class LocalPodController {
  private snapshot: LocalPodSnapshot = initialSnapshot();
  private readonly listeners = new Set<(snapshot: LocalPodSnapshot) => void>();
  private data: LocalPodData | null = null;
  private lastStartupError: string | undefined;
  private pendingSave: PodPair | undefined;
  private served: PodPair | undefined;
  private chain: Promise<unknown> = Promise.resolve();
  private ensureTail: Promise<void> | undefined;
  readonly clusters: ComputeClusters;
  readonly hub: HubRoad;

  constructor(readonly deps: LocalPodDeps) {
    this.clusters = new ComputeClusters(deps.hubRequest);
    this.hub = new HubRoad(this);
  }

  // --- state ---

  getSnapshot = (): LocalPodSnapshot => this.snapshot;

  subscribe = (listener: (snapshot: LocalPodSnapshot) => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(changes: Partial<LocalPodSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...changes };
    for (const listener of this.listeners) listener(this.snapshot);
  }

  /** The user's pod record as last loaded or saved. */
  get podData(): LocalPodData | null {
    return this.data;
  }

  setPodData(data: LocalPodData | null): void {
    this.data = data;
  }

  /** A new signed-in user: the lists and marks of the previous one are forgotten. */
  reset(): void {
    this.pendingSave = undefined;
    this.served = undefined;
    this.lastStartupError = undefined;
    this.snapshot = initialSnapshot();
    for (const listener of this.listeners) listener(this.snapshot);
  }

  get pair(): PodPair {
    return { podConfig: this.data?.podConfig ?? null, podUserInputs: this.data?.podUserInputs };
  }

  get migrated(): boolean {
    return !!this.data?.hubHostedDatasetConfigs;
  }

  /** Runs `work` after every piece queued before it; a failed piece does not stop the chain. */
  queue<T>(work: () => Promise<T>): Promise<T> {
    const run = this.chain.then(work);
    this.chain = run.catch(() => undefined);
    return run;
  }

  /** Saves the pair and keeps it as the current one. */
  async save(pair: PodPair): Promise<boolean> {
    const saved = await this.deps.savePodData(pair.podConfig, pair.podUserInputs);
    if (saved && this.data) this.data = { ...this.data, podConfig: pair.podConfig, podUserInputs: pair.podUserInputs };
    return saved;
  }

  /** The pair the pod took through an apply of this controller, before it is saved. */
  markServed(pair: PodPair): void {
    this.served = pair;
  }

  /** Whether `data` holds the very pair the pod took through this controller's last apply. */
  servesRecord(data: Pick<LocalPodData, 'podConfig' | 'podUserInputs'>): boolean {
    return this.served !== undefined && data.podConfig === this.served.podConfig && data.podUserInputs === this.served.podUserInputs;
  }

  markPendingSave(pair: PodPair): void {
    this.pendingSave = pair;
  }

  get hasPendingSave(): boolean {
    return this.pendingSave !== undefined;
  }

  /** Saves a pair whose save failed earlier; the mark stays while saving fails. */
  async retryPendingSave(): Promise<void> {
    const pending = this.pendingSave;
    if (!pending) return;
    if (await this.save(pending)) {
      if (this.pendingSave === pending) this.pendingSave = undefined;
    }
  }

  // --- the orchestrator ---

  /** Reads the pod's state (STARTING counts as READY while a task runs); undefined when the read fails. */
  async readPodStatus(): Promise<PodState | undefined> {
    this.set({ podError: undefined });
    try {
      const status = await this.deps.orchestrator.getPodStatus();
      let state = status.state;
      if (state === PodState.STARTING && this.deps.taskRunning()) {
        appLog.debug('Nudging PodState from STARTING to READY as a task is running');
        state = PodState.READY;
      }
      this.set({ podState: state });
      return state;
    } catch (error) {
      this.set({ podState: PodState.NOT_RUNNING });
      logger.warn('Could not establish contact with pod orchestrator', { userId: this.deps.session().userId }, error);
      return undefined;
    }
  }

  async stopPod(): Promise<void> {
    await this.deps.orchestrator.stopPod();
    this.set({ podState: PodState.NOT_RUNNING });
  }

  /** Polls every 3 s until the pod is ready; fails when it stops, or after one hour. */
  async waitUntilReady(): Promise<void> {
    for (let remaining = READY_LIMIT_MS; ; ) {
      const status = await this.deps.orchestrator.getPodStatus();
      if (status.state === PodState.READY) return;
      if (status.state === PodState.NOT_RUNNING) throw new Error(status.message);
      remaining -= POLL_MS;
      if (remaining <= 0) throw new Error(TIMED_OUT);
      await this.deps.sleep(POLL_MS);
    }
  }

  /** The configuration's cluster id, else the cluster named after this computer (found or created). */
  async resolveClusterId(): Promise<string | undefined> {
    const config = this.data?.podConfig;
    if (config?.cluster_id) return config.cluster_id;
    const name = await resolveHostname(this.data?.hostname);
    const found = await this.clusters.findOrCreateComputeCluster(name, await this.deps.installationUuid().catch(() => undefined));
    if (!found.success) {
      appLog.error(`Could not resolve local compute cluster id: ${found.errorMessage}`);
      return undefined;
    }
    if (config) await this.save({ podConfig: { ...config, cluster_id: found.clusterId }, podUserInputs: this.data?.podUserInputs });
    return found.clusterId;
  }

  /** Starts the pod with `config` and waits until it is ready; answers the state and the error. */
  async startLocalPod(config: PodConfig, options: { clusterId?: string; deviceLocalArgs?: Record<string, unknown> } = {}): Promise<[PodState, string | undefined]> {
    try {
      const session = await this.deps.accessToken();
      if (!session?.token || !session.exp) {
        appLog.debug("Can't start pod because there's no token or expiry available");
        return [PodState.NOT_RUNNING, NEED_NEW_SESSION];
      }
      const clusterId = options.clusterId ?? (await this.resolveClusterId());
      const toRun = clusterId ? { ...config, cluster_id: clusterId } : config;
      const started = await this.deps.orchestrator.startCompute(toRun, session.token, session.exp, options.deviceLocalArgs);
      if (!started.success) {
        appLog.warn(`Could not start the compute (status=${String(started.statusCode)}): ${String(started.error)}`);
        return [PodState.NOT_RUNNING, started.error];
      }
      try {
        await this.waitUntilReady();
        return [PodState.READY, undefined];
      } catch (error) {
        appLog.error(errorText(error));
        return [PodState.NOT_RUNNING, errorText(error)];
      }
    } catch (error) {
      return [PodState.NOT_RUNNING, errorText(error)];
    }
  }

  // --- what is sent ---

  /** The configuration with only the enabled entries; nothing when none is left. */
  enabledSubset(pair: PodPair): PodConfig | undefined {
    const config = pair.podConfig;
    if (!config) return undefined;
    const entries = (config.datasources ?? []).filter((entry) => {
      const inputs = pair.podUserInputs?.[entry.name];
      if (!inputs) {
        appLog.warn(`Could not check if dataset ${entry.name} is enabled or not so defaulting to enabled`);
        return true;
      }
      return inputs.enabled !== false;
    });
    return entries.length ? { ...config, datasources: entries } : undefined;
  }

  enabledEntries(pair: PodPair = this.pair): DatasourceEntry[] {
    return (pair.podConfig?.datasources ?? []).filter((entry) => pair.podUserInputs?.[entry.name]?.enabled !== false);
  }

  /** The configuration with each entry's secrets filled from the credentials secret; entries still lacking one are left out and listed. */
  async withSecrets(config: PodConfig): Promise<PodConfig> {
    const read = await this.deps.readCredentials();
    const credentials: DatasetCredentials = read.readable ? read.credentials : {};
    const entries = config.datasources ?? [];
    const waiting = datasetsWaitingForSecrets(entries, credentials);
    this.set({ datasetsWaitingForCredentials: waiting, credentialsReadable: read.readable });
    if (waiting.length) appLog.info(`These datasets wait for their credentials: ${waiting.join(', ')}`);
    return { ...config, datasources: entries.filter((entry) => !waiting.includes(entry.name)).map((entry) => withStoredSecrets(entry, credentials)) };
  }

  deriveEhrConfig(flags = this.deps.ehrFlags()): EhrConfig | undefined {
    return deriveEhrConfig(flags.ehrAuthenticationConfig, flags.smartOnFhirPairingEnabled, this.deps.nextgenFhirBaseUrl);
  }

  // --- applying a change ---

  /** Saves the pair the pod took; a failed save answers the failure and is retried later. */
  private async saveTaken(pair: PodPair): Promise<ApplyResult> {
    this.markServed(pair);
    if (await this.save(pair)) return { success: true };
    this.markPendingSave(pair);
    return { success: false, error: SAVE_FAILED };
  }

  /** Applies a changed configuration: hot when the pod is ready, else by (re)starting it. */
  async applyPodConfig(pair: PodPair): Promise<ApplyResult> {
    try {
      if (this.migrated) return await this.queue(() => this.hub.applyOnHubRoad(pair));
      return await this.applyLegacy(pair);
    } catch (error) {
      appLog.error(`Could not apply the pod config: ${errorText(error)}`);
      return { success: false, error: errorText(error) };
    }
  }

  private async applyLegacy(pair: PodPair): Promise<ApplyResult> {
    appLog.debug(`Going to update the local config with the datasets: ${namesText((pair.podConfig?.datasources ?? []).map((e) => e.name))}`);
    const state = await this.readPodStatus();
    if (state === undefined) return { success: false };
    const subset = this.enabledSubset(pair);
    if (!subset) {
      // Nothing left to serve: a running pod would keep serving the datasets shown offline.
      appLog.debug('New config has all pods disabled; stopping the pod, then persisting config');
      if (state !== PodState.NOT_RUNNING) await this.stopPod();
      return this.saveTaken(pair);
    }
    if (state === PodState.READY) {
      appLog.debug('Pod is running, attempting hot config update...');
      const updated = await this.deps.orchestrator.updatePodConfig(await this.withSecrets(subset));
      if (updated.success) {
        appLog.debug('Hot config update succeeded, persisting config without restart');
        return this.saveTaken(pair);
      }
      if (updated.statusCode !== 409) {
        appLog.debug(`Hot config update failed (status=${String(updated.statusCode)}), keeping pod running`);
        const reason = typeof updated.reason === 'string' ? updated.reason : undefined;
        return { success: false, error: updated.error ?? reason };
      }
      appLog.debug(`Hot config update requires restart (status=${updated.statusCode}), stopping pod...`);
      await this.stopPod();
    } else if (state === PodState.STARTING) {
      appLog.debug('Pod is still starting, stopping it before restarting with new config...');
      await this.stopPod();
    }
    appLog.debug('Starting compute with new config...');
    const [started, error] = await this.startLocalPod(await this.withSecrets(subset));
    this.set({ podState: started, podError: error });
    if (started !== PodState.READY) return { success: false, error };
    appLog.debug('Pod is online, persisting generated config...');
    return this.saveTaken(pair);
  }

  // --- keeping the pod running ---

  /** Brings the pod up when it should run; a call during a run runs once more after it. */
  ensureLocalPodIsRunning(): Promise<void> {
    const previous = this.ensureTail;
    let run: Promise<void>;
    if (previous) {
      appLog.debug('ensureLocalPodIsRunning already in progress, checking again once it finishes');
      run = previous.then(() => this.ensureOnce());
    } else {
      appLog.debug('ensureLocalPodIsRunning called');
      this.lastStartupError = undefined;
      run = this.ensureOnce();
    }
    this.ensureTail = run;
    void run.then(() => {
      if (this.ensureTail === run) this.ensureTail = undefined;
    });
    return run;
  }

  private async ensureOnce(): Promise<void> {
    try {
      const state = await this.readPodStatus();
      const config = this.data?.podConfig;
      if (state === PodState.NOT_RUNNING && config?.datasources?.length) await this.startStopped(config);
      else if (state === PodState.STARTING) await this.awaitStarting();
      else if (state === PodState.READY) await this.keepReady(config);
      else appLog.debug("There are no datasets configured or loaded yet, so can't start pod");
      if (this.hasPendingSave) await this.queue(() => this.retryPendingSave());
    } catch (error) {
      appLog.error(`ensureLocalPodIsRunning failed: ${errorText(error)}`);
    } finally {
      this.set({ loadingLocalPodData: undefined });
    }
  }

  private async startStopped(config: PodConfig): Promise<void> {
    appLog.debug("Local pod isn't running and there are datasets defined in the config, attempting to restart...");
    this.set({ loadingLocalPodData: { status: 'connecting' } });
    const road = this.deps.session().token ? await this.hub.decideStartRoad() : { road: 'legacy' as const };
    const current = this.data?.podConfig ?? config;
    const refreshed = refreshEhrConfig(current, this.deriveEhrConfig());
    const toRun = refreshed?.config ?? current;
    let result: [PodState, string | undefined];
    if (road.road === 'hub') {
      result = await this.hub.startMoved(toRun, road.clusterId);
    } else {
      const subset = this.enabledSubset({ podConfig: toRun, podUserInputs: this.data?.podUserInputs });
      if (subset) {
        result = await this.startLocalPod(await this.withSecrets(subset));
      } else {
        appLog.debug("All datasets are disabled, so can't start pod");
        result = [PodState.NOT_RUNNING, undefined];
      }
    }
    const [state, error] = result;
    this.set({ podState: state, podError: state === PodState.READY ? error : (this.lastStartupError ?? error) });
    if (refreshed && state === PodState.READY) {
      appLog.info('Pod started with an EHR config derived for this site; saving it.');
      // The record as it stands now (the start may have moved secrets out or set the cluster).
      const podConfig = { ...(this.data?.podConfig ?? refreshed.config), ehr_config: refreshed.config.ehr_config };
      await this.save({ podConfig, podUserInputs: this.data?.podUserInputs });
    }
  }

  private async awaitStarting(): Promise<void> {
    appLog.debug('Local pod is starting, going to wait for it to be ready');
    this.set({ loadingLocalPodData: { status: 'connecting' } });
    try {
      await this.waitUntilReady();
      this.set({ podState: PodState.READY, podError: undefined });
    } catch (error) {
      appLog.error(errorText(error));
      this.set({ podState: PodState.NOT_RUNNING, podError: this.lastStartupError ?? errorText(error) });
    }
  }

  private async keepReady(config: PodConfig | null | undefined): Promise<void> {
    this.set({ podState: PodState.READY });
    appLog.debug('Local pod is already ready');
    if (!config || this.deps.taskRunning() || this.migrated) return;
    const refreshed = refreshEhrConfig(config, this.deriveEhrConfig());
    if (!refreshed) return;
    const subset = this.enabledSubset({ podConfig: refreshed.config, podUserInputs: this.data?.podUserInputs });
    if (!subset) return;
    appLog.info(
      refreshed.reason === 'missing' ? 'Running pod has no EHR config but one can be derived; updating it.' : 'Running pod has a stale EHR config; updating it.',
    );
    const updated = await this.deps.orchestrator.updatePodConfig(await this.withSecrets(subset));
    if (updated.success) await this.save({ podConfig: refreshed.config, podUserInputs: this.data?.podUserInputs });
    else appLog.debug(`Could not add the EHR config to the running pod (status=${String(updated.statusCode)}); leaving it for the next pod start`);
  }

  /** A "pod/init" event from the orchestrator. */
  onPodInit(event: { event?: string; message?: string }): void {
    if (event.event === 'pod_startup_error') {
      this.lastStartupError = event.message;
      this.set({ podState: PodState.NOT_RUNNING, podError: event.message });
    } else if (event.event === 'pod_startup_end') {
      this.lastStartupError = undefined;
      this.set({ podState: PodState.READY, podError: undefined });
    }
  }

  // --- dataset operations ---

  private event(input: Omit<DatasetEventInput, 'username'>): void {
    void this.deps.sendEvent({ ...input, username: this.deps.session().username }).catch(() => undefined);
  }

  async addDatasetToLocalPodConfig({ data, handleLinkDataset, linkDatasetToProjectId, computeClusterIds, runMode }: AddDatasetArgs) {
    const typed = data.name ?? '';
    const dataset = { datasetName: typed, type: data.selectedDataset?.id };
    appLog.info(`Adding dataset '${typed}' to local pod config with compute cluster ids ${namesText(computeClusterIds ?? [])}`);
    this.event({ event: 'Dataset Connection In Progress', dataset, projectId: linkDatasetToProjectId });
    this.set({ connectingDataset: { ...data, linkDatasetToProjectId }, loadingLocalPodData: { name: typed, status: 'connecting' } });
    const failed = (error?: string) => {
      this.event({ event: 'Dataset Connection Error', dataset, errorMessage: error, projectId: linkDatasetToProjectId });
      return { generatedDataset: undefined, success: false, error };
    };
    try {
      const username = this.deps.session().username ?? '';
      const remote = runMode === 'remote';
      const built = await this.deps.buildDatasetEntry(
        this.data,
        data,
        username,
        logger,
        await this.deps.podDbFolder(),
        this.deriveEhrConfig(),
        undefined,
        remote,
        remote,
      );
      const entry = built.entry;
      const check = await this.deps.checkArchivedDatasetName(this.deps.hubUrl, username, entry.name);
      if (!check.canCreate) {
        logger.error('Could not unarchive the existing archived dataset with this name, so not connecting it');
        return failed(check.errorMessage);
      }
      if (check.outcome === 'check-failed') logger.warn('Could not check whether the dataset already exists as an archived dataset; connecting it anyway');
      if (remote) {
        if (!this.deps.session().token) {
          logger.error('No access token found, cannot create dataset on hub');
          return failed(REMOTE_CREATE_FAILED);
        }
        const registered = await registerDataset(this.deps.hubRequest, {
          name: entry.name,
          podDisplayName: typed,
          description: data.description ?? '',
          configuration: this.deps.splitSecrets(entry).hubConfig,
          ...(computeClusterIds ? { computeClusterIds } : {}),
        });
        if (!registered.success) {
          logger.error('Failed to create dataset on hub');
          return failed(registered.errorMessage);
        }
        appLog.info(
          `Hub dataset registration succeeded dataset=${entry.name} alreadyExisted=${String(registered.alreadyExisted)} computeClusterIds=${namesText(computeClusterIds ?? [])}`,
        );
        await handleLinkDataset?.(entry.name);
        this.event({ event: 'Dataset Connection Success', dataset, projectId: linkDatasetToProjectId });
        return { generatedDataset: entry, success: true };
      }
      const applied = await this.applyPodConfig({ podConfig: built.podConfig, podUserInputs: built.podUserInputs });
      if (!applied.success) return { ...failed(applied.error), generatedDataset: entry };
      await handleLinkDataset?.(entry.name);
      this.event({ event: 'Dataset Connection Success', dataset, projectId: linkDatasetToProjectId });
      return { generatedDataset: entry, success: true, error: applied.error };
    } catch (error) {
      appLog.error(errorText(error));
      return failed(ADD_FAILED);
    } finally {
      this.set({ loadingLocalPodData: undefined, connectingDataset: undefined });
    }
  }

  async removeDatasetFromLocalPodConfigAndHub(name: string): Promise<{ success: boolean; errorMessage?: string; podName: string }> {
    this.set({ loadingLocalPodData: { name, status: 'disconnecting' } });
    try {
      try {
        const [podConfig, podUserInputs] = this.data ? removeDatasetFromPodConfig(this.data, name) : [null, {}];
        if (!this.migrated) {
          appLog.debug('Stopping pod before trying to delete dataset from hub...');
          await this.stopPod();
        }
        if (podConfig || this.migrated) {
          const applied = await this.applyPodConfig({ podConfig, podUserInputs });
          if (!applied.success) throw new Error(applied.error ?? 'Something went wrong applying the pod config.');
        } else {
          if (!(await this.save({ podConfig: null, podUserInputs: {} }))) throw new Error(SAVE_FAILED);
          appLog.debug('Local pod has no datasets configured');
        }
      } catch (error) {
        const named = error instanceof Error ? error : undefined;
        appLog.warn(`${named?.name ?? 'Error'} when deleting dataset: ${named?.message ?? String(error)}\n${named?.stack ?? ''}`);
        logger.error('Error when deleting dataset');
        return { success: false, errorMessage: named ? named.message : 'Something unexpected occured.', podName: name };
      }
      const session = this.deps.session();
      if (!session.token || !session.username) return { success: false, errorMessage: NO_SESSION_FOR_DELETE, podName: name };
      return await deleteDataset(this.deps.hubRequest, session.username, name);
    } finally {
      this.set({ loadingLocalPodData: undefined });
    }
  }

  async toggleLocalDatasetStatus({
    datasetName,
    datasetEnabledValue,
    datasetLoadingStatus,
  }: {
    datasetName: string;
    datasetEnabledValue: boolean;
    datasetLoadingStatus: string;
  }): Promise<boolean | undefined> {
    this.set({ loadingLocalPodData: { name: datasetName, status: datasetLoadingStatus } });
    try {
      if (!this.data?.podConfig) return undefined;
      const inputs = setDatasetEnabled(this.data, datasetName, datasetEnabledValue);
      if (!inputs) return undefined;
      return (await this.applyPodConfig({ podConfig: this.data.podConfig, podUserInputs: inputs })).success;
    } finally {
      this.set({ loadingLocalPodData: undefined });
    }
  }

  async editDatasetSchemaOnLocalPodConfig(name: string, forceStypes?: Record<string, string[]>, columnDescriptions?: Record<string, unknown>): Promise<ApplyResult> {
    const config = this.data ? editDatasetSchema(this.data, name, forceStypes, columnDescriptions) : null;
    if (!config) return { success: false };
    return this.applyPodConfig({ podConfig: config, podUserInputs: this.data?.podUserInputs });
  }

  async updateAllDatasetsWithNewEHRConfig(ehrAuthenticationConfig: unknown, smartOnFhirPairingEnabled: unknown): Promise<void> {
    const username = this.deps.session().username;
    if (!username) {
      logger.error('Failed to update datasets: Username is required');
      throw new Error('An unexpected error occurred when updating your datasets.');
    }
    const config = this.data?.podConfig
      ? structuredClone(this.data.podConfig)
      : { ...newPodConfig(this.data, this.data?.podName ?? username, username, await this.deps.podDbFolder()), datasources: [] };
    config.ehr_config = this.deriveEhrConfig({ ehrAuthenticationConfig, smartOnFhirPairingEnabled });
    if (config.ehr_config === undefined) delete config.ehr_config;
    const applied = await this.applyPodConfig({ podConfig: config, podUserInputs: this.data?.podUserInputs });
    if (!applied.success) {
      appLog.error(`Something went wrong applying the pod config: ${String(applied.error)}. Username: ${username}`);
      throw new Error(applied.error ?? 'Something went wrong when updating your datasets.');
    }
  }
}
