// The road of a device whose datasets are kept on the hub: choosing it at a start, the move to
// it, moving secrets out of the pod file, applying a change through a plan, starting without a
// dataset list, and sending credentials after an unlock.
import { PodState } from '../orchestrator/client';
import { appLog, logger } from '../telemetry/logger';
import { splitForFile, type CredentialsRead, type DatasetCredentials, type DatasetSecrets, type PodPair } from './credentials';
import { datasetsWaitingForSecrets, deviceLocalArgsFor } from './deviceLocal';
import { deepEqual } from './ehrConfig';
import { lastSegment, registerDataset } from './hubApi';
import { buildChangePlan, executePlan, moveToHub, type HubPlanClient } from './hubPlan';
import type { ApplyResult, LocalPodController } from './localPod';
import type { PodConfig } from './types';

export type StartRoad = { road: 'legacy' } | { road: 'hub'; clusterId: string };
export type UnlockOutcome = 'unlocked' | 'still-locked' | 'send-failed';

const unique = (names: string[]) => [...new Set(names)];

export class HubRoad {
  constructor(private readonly pod: LocalPodController) {}

  private get deps() {
    return this.pod.deps;
  }

  /** The plan steps' client for this computer's cluster. */
  planClient(clusterId: string): HubPlanClient {
    const { clusters } = this.pod;
    const orchestrator = this.deps.orchestrator;
    return {
      upsertHubConfig: (registration) => registerDataset(this.deps.hubRequest, registration),
      listLinkedDatasetNames: async () => {
        const listed = await clusters.listLinkedDatasets(clusterId);
        return listed.success ? { success: true, names: listed.linkedDatasets.map((d) => lastSegment(d.identifier)) } : listed;
      },
      linkDataset: (name) => clusters.linkDatasetsToCluster(clusterId, [name]),
      linkDatasets: (names) => clusters.linkDatasetsToCluster(clusterId, names),
      unlinkDataset: (name) => clusters.unlinkDatasetFromCluster(clusterId, name),
      updateDeviceLocalArgs: (map) => orchestrator.updateDeviceLocalArgs(map),
      refreshDatasetsFromHub: (force) => orchestrator.refreshDatasetsFromHub(force),
    };
  }

  /** Which road a start of the stopped pod takes; may move the device to the hub first. */
  async decideStartRoad(): Promise<StartRoad> {
    const record = this.pod.podData?.hubHostedDatasetConfigs;
    if (record?.skipped.length) {
      logger.warn(
        `Datasets that the migration skipped do not run on this device: ${record.skipped.map((s) => `${s.dataset} (${s.reason})`).join('; ')}`,
      );
    }
    if (!this.deps.session().token) return { road: 'legacy' };
    if (!record && !this.deps.hubHostedFlag()) {
      logger.info('This device is not migrated and the flag is off or not loaded, so this start is a legacy start');
      return { road: 'legacy' };
    }
    const clusterId = await this.pod.resolveClusterId();
    if (!clusterId) {
      logger.info('The cluster of this device is not known, so this start is a legacy start');
      return { road: 'legacy' };
    }
    if (record) {
      logger.info('This device is migrated, so the SDK starts from the Hub configs');
      return { road: 'hub', clusterId };
    }
    const moved = await moveToHub(this.pod.pair, this.planClient(clusterId), this.deps.now);
    if (moved.state === 'stopped') {
      logger.info(`The migration to the Hub stopped, so this start is a legacy start. The next start tries again: ${moved.errorMessage}`);
      return { road: 'legacy' };
    }
    const skipped = moved.record.skipped.map((s) => s.dataset);
    logger.info(`This device is migrated, so the SDK starts from the Hub configs. Skipped datasets: ${skipped.length ? skipped.join(', ') : 'none'}`);
    await this.deps.saveMigration(moved.record);
    const data = this.pod.podData;
    if (data && !data.hubHostedDatasetConfigs) this.pod.setPodData({ ...data, hubHostedDatasetConfigs: moved.record });
    return { road: 'hub', clusterId };
  }

  /** The start of a moved device: secrets out of the file first, then the start without a dataset list. */
  async startMoved(config: PodConfig, clusterId: string): Promise<[PodState, string | undefined]> {
    await this.pod.queue(() => this.moveSecretsToStorage());
    const read = await this.deps.readCredentials();
    const credentials = read.readable ? read.credentials : {};
    this.refreshCredentialLists(this.pod.enabledEntries(), read, this.pod.getSnapshot().unsent);
    return this.startOnHubRoad(config, clusterId, credentials);
  }

  /** Starts the pod without its dataset list: the orchestrator reads them from the hub. */
  async startOnHubRoad(config: PodConfig, clusterId: string, credentials: DatasetCredentials): Promise<[PodState, string | undefined]> {
    const { datasources, ...rest } = config;
    const result = await this.pod.startLocalPod(rest, { clusterId, deviceLocalArgs: deviceLocalArgsFor(datasources ?? [], credentials) });
    if (result[0] === PodState.READY) {
      const waiting = this.pod.getSnapshot().datasetsWaitingForCredentials;
      this.pod.set({ unsent: this.pod.getSnapshot().unsent.filter((name) => waiting.includes(name)) });
    }
    return result;
  }

  /** Recomputes which datasets wait for credentials and which have not been sent theirs. */
  refreshCredentialLists(entries: PodConfig['datasources'], stored: CredentialsRead, unsent: string[]): void {
    const list = entries ?? [];
    const credentials = stored.readable ? stored.credentials : {};
    const waiting = datasetsWaitingForSecrets(list, credentials);
    if (waiting.length) appLog.info(`These datasets wait for their credentials: ${waiting.join(', ')}`);
    const names = new Set(list.map((entry) => entry.name));
    this.pod.set({
      datasetsWaitingForCredentials: waiting,
      credentialsReadable: stored.readable,
      unsent: unique([...unsent.filter((name) => names.has(name)), ...waiting]),
    });
  }

  /** Moves secrets still in the pod file into the credentials secret; answers whether the store was locked. */
  async moveSecretsToStorage(): Promise<boolean> {
    if (!this.deps.session().sub || !this.pod.migrated) return false;
    const { file, credentials } = splitForFile(this.pod.pair, this.deps.passwordFieldIds);
    const names = Object.keys(credentials);
    if (!names.length) {
      await this.pod.retryPendingSave();
      return false;
    }
    const written = await this.deps.writeCredentials(credentials, 'store');
    if (written !== 'saved') {
      appLog.warn(`Could not store the credentials of the datasets ${names.join(', ')}, so the file keeps them for this start: ${written}`);
      if (written === 'locked') this.pod.set({ credentialsReadable: false });
      return written === 'locked';
    }
    if (!(await this.pod.save(file))) this.pod.markPendingSave(file);
    appLog.info(`Moved the credentials of the datasets ${names.join(', ')} into secret storage`);
    return false;
  }

  /** Applies a change on a moved device (run on the queue by the controller). */
  async applyOnHubRoad(pair: PodPair): Promise<ApplyResult> {
    if (!this.deps.session().token) return { success: false, error: 'Need a new session to change the datasets' };
    const ids = this.deps.passwordFieldIds;
    const before = splitForFile(this.pod.pair, ids);
    const after = splitForFile(pair, ids);
    const changedNames = unique([...Object.keys(before.credentials), ...Object.keys(after.credentials)]).filter(
      (name) => !deepEqual(before.credentials[name], after.credentials[name]),
    );
    const changed = new Set(changedNames);
    const stored = await this.deps.readCredentials();
    const written = await this.deps.writeCredentials(Object.fromEntries(changedNames.map((name) => [name, after.credentials[name] ?? null])), 'store');
    if (written === 'locked') this.pod.set({ credentialsReadable: false });
    const credentialsSaved = written === 'saved';
    if (!credentialsSaved && changed.size) {
      const error =
        written === 'no-session'
          ? 'Need a new session to store the dataset credentials'
          : written === 'locked'
            ? 'Could not read the stored credentials on this device. Unlock them, then try again.'
            : 'Could not store the dataset credentials on this device';
      return { success: false, error };
    }
    const putBack = async (error: string): Promise<ApplyResult> => {
      if (credentialsSaved && changed.size) {
        const previous: Record<string, DatasetSecrets | null> = Object.fromEntries(
          changedNames.map((name) => [name, stored.readable ? (stored.credentials[name] ?? null) : null]),
        );
        await this.deps.writeCredentials(previous, 'put back');
      }
      return { success: false, error };
    };

    const clusterId = await this.pod.resolveClusterId();
    if (!clusterId) return putBack('Could not find this machine on the Hub');
    const next: PodPair = {
      podConfig: after.file.podConfig ? { ...after.file.podConfig, cluster_id: clusterId } : null,
      podUserInputs: after.file.podUserInputs,
    };
    const known: DatasetCredentials = { ...(stored.readable ? stored.credentials : {}) };
    for (const name of changedNames) {
      const secrets = after.credentials[name];
      if (secrets) known[name] = secrets;
      else delete known[name];
    }
    const skipped = new Set((this.pod.podData?.hubHostedDatasetConfigs?.skipped ?? []).map((s) => s.dataset));
    let plan;
    try {
      plan = buildChangePlan(before.file, next, skipped, known, changed);
    } catch (error) {
      return putBack(error instanceof Error ? error.message : String(error));
    }
    const outcome = await executePlan(plan, this.planClient(clusterId));
    if (!outcome.ok) return putBack(outcome.error);

    this.pod.markServed(next);
    if (!(await this.pod.save(next)) && credentialsSaved) this.pod.markPendingSave(next);
    const newNames = new Set((next.podConfig?.datasources ?? []).map((entry) => entry.name));
    const gone = (before.file.podConfig?.datasources ?? []).map((entry) => entry.name).filter((name) => !newNames.has(name));
    if (gone.length) await this.deps.writeCredentials(Object.fromEntries(gone.map((name) => [name, null])), 'remove');
    const unsent = this.pod.getSnapshot().unsent.filter((name) => !(credentialsSaved && changed.has(name)));
    this.refreshCredentialLists(this.pod.enabledEntries(next), { credentials: known, readable: stored.readable }, unsent);

    const state = await this.pod.readPodStatus();
    if (state === PodState.READY && !plan.restartRequired && !outcome.restartFor409) return { success: true };
    if (state !== PodState.NOT_RUNNING) await this.pod.stopPod();
    if (!next.podConfig?.datasources?.length) return { success: true };
    const [started, error] = await this.startOnHubRoad(next.podConfig, clusterId, known);
    this.pod.set({ podState: started, podError: error });
    return started === PodState.READY ? { success: true } : { success: false, error };
  }

  /** After the user unlocked the secrets: sends the credentials the orchestrator has not had (queued). */
  unlockSecrets(): Promise<UnlockOutcome> {
    return this.pod.queue(async () => {
      if (!this.pod.migrated) {
        // The pod file's own datasets: only the lists follow the store; the pod gets the
        // secrets with its next apply or start.
        if (this.deps.session().sub) {
          const read = await this.deps.readCredentials();
          this.refreshCredentialLists(this.pod.enabledEntries(), read, []);
        }
        return 'unlocked';
      }
      if (!this.deps.session().sub || (await this.moveSecretsToStorage())) return 'still-locked';
      const read = await this.deps.readCredentials();
      const entries = this.pod.enabledEntries();
      this.refreshCredentialLists(entries, read, this.pod.getSnapshot().unsent);
      if (!read.readable) return 'still-locked';
      const unsent = new Set(this.pod.getSnapshot().unsent);
      const args = deviceLocalArgsFor(
        entries.filter((entry) => unsent.has(entry.name)),
        read.credentials,
      );
      const waiting = this.pod.getSnapshot().datasetsWaitingForCredentials;
      if (!Object.keys(args).length) {
        this.pod.set({ unsent: waiting });
        return 'unlocked';
      }
      let outcome = await this.deps.orchestrator.updateDeviceLocalArgs(args);
      if (outcome.state !== 'failed') outcome = await this.deps.orchestrator.refreshDatasetsFromHub(true);
      if (outcome.state === 'failed') {
        appLog.warn(`Could not send the unlocked credentials to the SDK (status ${outcome.statusCode})`);
        return 'send-failed';
      }
      this.pod.set({ unsent: waiting });
      return 'unlocked';
    });
  }
}
