// Datasets kept on the hub: the move of a device's datasets there, and the plan that carries one
// configuration change out on the hub and the orchestrator.
import type { ConfigChangeOutcome } from '../orchestrator/client';
import type { DatasetCredentials, PodPair } from './credentials';
import { localArgsOf, splitDeviceLocalArgs, type DeviceLocalArgs } from './deviceLocal';
import { deepEqual, ehrConfigsEqual } from './ehrConfig';
import type { HubResult } from './hubApi';
import type { DatasourceEntry, HubHostedDatasetConfigs, PodConfig, PodUserInputs } from './types';

/** What the plan steps and the move call: the hub's requests and the orchestrator's two calls. */
export interface HubPlanClient {
  upsertHubConfig(registration: { name: string; podDisplayName: string; description: string; configuration: unknown }): Promise<HubResult<object>>;
  listLinkedDatasetNames(): Promise<HubResult<{ names: string[] }>>;
  linkDataset(name: string): Promise<HubResult<object>>;
  linkDatasets(names: string[]): Promise<HubResult<object>>;
  unlinkDataset(name: string): Promise<HubResult<object>>;
  updateDeviceLocalArgs(map: Record<string, DeviceLocalArgs | null>): Promise<ConfigChangeOutcome>;
  refreshDatasetsFromHub(force: boolean): Promise<ConfigChangeOutcome>;
}

export interface DatasetChangePlan {
  upload: DatasourceEntry[];
  deviceLocalArgs: Record<string, DeviceLocalArgs | null>;
  link: string[];
  unlink: string[];
  restartRequired: boolean;
}

export const isEnabled = (inputs: PodUserInputs | undefined, name: string) => inputs?.[name]?.enabled !== false;

const registrationOf = (entry: DatasourceEntry, configuration: unknown) => ({
  name: entry.name,
  podDisplayName: entry.datasource_details_config?.display_name || entry.name,
  description: entry.datasource_details_config?.description || '',
  configuration,
});

function withoutDatasets(config: PodConfig): Record<string, unknown> {
  const rest: Record<string, unknown> = { ...config };
  delete rest.datasources;
  delete rest.ehr_config;
  return rest;
}

export function restartRequired(before: PodConfig | null, after: PodConfig | null): boolean {
  if (!after) return false;
  if (!before || !deepEqual(withoutDatasets(before), withoutDatasets(after))) return true;
  const had = before.ehr_config != null;
  const has = after.ehr_config != null;
  if (!had && !has) return false;
  return !(had && has && ehrConfigsEqual(before.ehr_config, after.ehr_config));
}

const nonEmpty = (args: DeviceLocalArgs | undefined): args is DeviceLocalArgs => !!args && Object.keys(args).length > 0;

/**
 * The plan between two file pairs (no secrets in them), leaving skipped datasets alone;
 * `changed` names the datasets whose credentials changed. An entry whose device-local arguments
 * cannot be split makes the plan fail.
 */
export function buildChangePlan(
  before: PodPair,
  after: PodPair,
  skipped: ReadonlySet<string>,
  credentials: DatasetCredentials,
  changed: ReadonlySet<string>,
): DatasetChangePlan {
  const plan: DatasetChangePlan = { upload: [], deviceLocalArgs: {}, link: [], unlink: [], restartRequired: restartRequired(before.podConfig, after.podConfig) };
  const oldEntries = new Map((before.podConfig?.datasources ?? []).map((entry) => [entry.name, entry]));
  const newNames = new Set<string>();
  for (const entry of after.podConfig?.datasources ?? []) {
    newNames.add(entry.name);
    if (skipped.has(entry.name)) continue;
    splitDeviceLocalArgs(entry);
    const args = localArgsOf(entry, credentials);
    const old = oldEntries.get(entry.name);
    if (!old || !deepEqual(old, entry)) {
      plan.upload.push(entry);
      const oldArgs = old ? localArgsOf(old, credentials) : undefined;
      if (nonEmpty(args) && !deepEqual(args, oldArgs)) plan.deviceLocalArgs[entry.name] = args;
    }
    const enabledNow = isEnabled(after.podUserInputs, entry.name);
    const enabledBefore = old ? isEnabled(before.podUserInputs, entry.name) : false;
    if (enabledNow !== enabledBefore) {
      if (enabledNow) {
        plan.link.push(entry.name);
        if (nonEmpty(args)) plan.deviceLocalArgs[entry.name] = args;
      } else {
        plan.unlink.push(entry.name);
      }
    }
    if (old && changed.has(entry.name) && nonEmpty(args)) plan.deviceLocalArgs[entry.name] = args;
  }
  for (const [name] of oldEntries) {
    if (newNames.has(name) || skipped.has(name)) continue;
    plan.deviceLocalArgs[name] = null;
    if (isEnabled(before.podUserInputs, name)) plan.unlink.push(name);
  }
  return plan;
}

export const isPlanEmpty = (plan: DatasetChangePlan) =>
  !plan.upload.length && !Object.keys(plan.deviceLocalArgs).length && !plan.link.length && !plan.unlink.length;

export type PlanOutcome = { ok: true; restartFor409: boolean } | { ok: false; error: string };

const statusPart = (status?: number) => ` (status=${status ?? 'none'})`;

/**
 * Carries the plan out: uploads, the device-local arguments given, links, unlinks, the dropped
 * arguments, then the hub refresh. A 409 from the orchestrator means its pod must restart: the
 * plan's later orchestrator calls are skipped, its hub calls are not.
 */
export async function executePlan(plan: DatasetChangePlan, client: HubPlanClient): Promise<PlanOutcome> {
  let restartFor409 = false;
  const orchestrator = async (call: () => Promise<ConfigChangeOutcome>): Promise<string | undefined> => {
    if (restartFor409) return undefined;
    const outcome = await call();
    if (outcome.state !== 'failed') return undefined;
    if (outcome.statusCode === 409) {
      restartFor409 = true;
      return undefined;
    }
    return `The SDK on this machine did not take the change (status=${outcome.statusCode})${outcome.error ? `: ${outcome.error}` : ''}`;
  };

  for (const entry of plan.upload) {
    const saved = await client.upsertHubConfig(registrationOf(entry, splitDeviceLocalArgs(entry).hubConfig));
    if (!saved.success) return { ok: false, error: `Could not save the dataset config on the Hub: ${saved.errorMessage}` };
  }
  const given = Object.fromEntries(Object.entries(plan.deviceLocalArgs).filter(([, args]) => args !== null));
  const dropped = Object.fromEntries(Object.entries(plan.deviceLocalArgs).filter(([, args]) => args === null));
  if (Object.keys(given).length) {
    const error = await orchestrator(() => client.updateDeviceLocalArgs(given));
    if (error) return { ok: false, error };
  }
  if (plan.link.length) {
    const linked = await client.linkDatasets(plan.link);
    if (!linked.success) return { ok: false, error: `Could not link the dataset to this machine: ${linked.errorMessage}${statusPart(linked.status)}` };
  }
  for (const name of plan.unlink) {
    const unlinked = await client.unlinkDataset(name);
    if (!unlinked.success) return { ok: false, error: `Could not unlink the dataset from this machine: ${unlinked.errorMessage}${statusPart(unlinked.status)}` };
  }
  if (Object.keys(dropped).length) {
    const error = await orchestrator(() => client.updateDeviceLocalArgs(dropped));
    if (error) return { ok: false, error };
  }
  if (!isPlanEmpty(plan)) {
    const uploaded = new Set(plan.upload.map((entry) => entry.name));
    const force = plan.link.length > 0 || Object.keys(given).some((name) => !uploaded.has(name));
    const error = await orchestrator(() => client.refreshDatasetsFromHub(force));
    if (error) return { ok: false, error };
  }
  return { ok: true, restartFor409 };
}

export type MoveResult = { state: 'migrated'; record: HubHostedDatasetConfigs } | { state: 'stopped'; errorMessage: string };

/** Statuses that stop the move instead of skipping one dataset (the hub rate-limits with 403 too). */
const STOPPING = new Set([401, 403, 408, 429]);

/**
 * Moves the local configuration's datasets to the hub: each is upserted (a client error skips
 * that dataset, anything else stops the move), then linked or unlinked by its enabled state.
 */
export async function moveToHub(pair: PodPair, client: HubPlanClient, now: () => Date = () => new Date()): Promise<MoveResult> {
  const skipped: HubHostedDatasetConfigs['skipped'] = [];
  const sent: DatasourceEntry[] = [];
  for (const entry of pair.podConfig?.datasources ?? []) {
    let hubConfig: DatasourceEntry;
    try {
      hubConfig = splitDeviceLocalArgs(entry).hubConfig;
    } catch (error) {
      skipped.push({ dataset: entry.name, reason: error instanceof Error ? error.message : String(error) });
      continue;
    }
    const saved = await client.upsertHubConfig(registrationOf(entry, hubConfig));
    if (!saved.success) {
      const status = saved.status;
      if (status !== undefined && status >= 400 && status <= 499 && !STOPPING.has(status)) {
        skipped.push({ dataset: entry.name, reason: `${saved.errorMessage} (status=${status})` });
        continue;
      }
      return { state: 'stopped', errorMessage: `${saved.errorMessage}${status !== undefined ? ` (status=${status})` : ''}` };
    }
    sent.push(entry);
  }
  const listed = await client.listLinkedDatasetNames();
  if (!listed.success) return { state: 'stopped', errorMessage: `${listed.errorMessage}${statusPart(listed.status)}` };
  const linked = new Set(listed.names);
  for (const entry of sent) {
    const enabled = isEnabled(pair.podUserInputs, entry.name);
    if (enabled === linked.has(entry.name)) continue;
    const result = enabled ? await client.linkDataset(entry.name) : await client.unlinkDataset(entry.name);
    if (!result.success) return { state: 'stopped', errorMessage: `${result.errorMessage}${statusPart(result.status)}` };
  }
  return { state: 'migrated', record: { migratedAt: now().toISOString(), skipped } };
}
