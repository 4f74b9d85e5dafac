// Small edits of a user's pod record. Each works on a copy and never on the cached record.
import { appLog } from '../telemetry/logger';
import type { DatasourceEntry, LocalPodData, PodConfig, PodUserInputs } from './types';

export const datasetEntries = (podConfig: PodConfig | null | undefined): DatasourceEntry[] =>
  podConfig?.datasources ? structuredClone(podConfig.datasources) : [];

export const datasetNames = (podConfig: PodConfig | null | undefined): string[] => (podConfig?.datasources ?? []).map((entry) => entry.name);

/** The inputs with the dataset taken online or offline; nothing without inputs or a configuration. */
export function setDatasetEnabled(podData: LocalPodData, name: string, enabled: boolean): PodUserInputs | undefined {
  if (!podData.podUserInputs || !podData.podConfig) {
    appLog.warn(`Could not toggle enable status on dataset ${name} with value ${String(enabled)}.`);
    return undefined;
  }
  const inputs = structuredClone(podData.podUserInputs);
  inputs[name] = { ...inputs[name], enabled };
  return inputs;
}

/** The configuration and inputs without the dataset; (null, {}) when none remains. */
export function removeDatasetFromPodConfig(podData: LocalPodData, name: string): [PodConfig | null, PodUserInputs] {
  if (!podData.podConfig) return [null, {}];
  const config = structuredClone(podData.podConfig);
  config.datasources = (config.datasources ?? []).filter((entry) => entry.name !== name);
  if (!config.datasources.length) return [null, {}];
  let inputs: PodUserInputs = structuredClone(podData.podUserInputs ?? {});
  if (Object.hasOwn(inputs, name)) delete inputs[name];
  else if ('selectedProperties' in inputs && 'selectedDataset' in inputs) inputs = {};
  return [config, inputs];
}

/**
 * The configuration with the dataset's semantic types and column descriptions changed: each type
 * given with columns takes them from every other type; descriptions given replace the old ones.
 */
export function editDatasetSchema(
  podData: LocalPodData,
  name: string,
  forceStypes?: Record<string, string[]>,
  columnDescriptions?: Record<string, unknown>,
): PodConfig | null {
  if (!podData.podConfig) return null;
  const config = structuredClone(podData.podConfig);
  const entry = config.datasources?.find((e) => e.name === name && e.data_config);
  const dataConfig = entry?.data_config;
  if (!dataConfig) return config;
  if (forceStypes) {
    const stypes = structuredClone((dataConfig.force_stypes as Record<string, string[]> | undefined) ?? {});
    for (const [stype, columns] of Object.entries(forceStypes)) {
      if (!columns.length) continue;
      for (const other of Object.keys(stypes)) {
        if (other !== stype) stypes[other] = (stypes[other] ?? []).filter((column) => !columns.includes(column));
      }
      stypes[stype] = [...new Set([...(stypes[stype] ?? []), ...columns])];
    }
    dataConfig.force_stypes = stypes;
  }
  if (columnDescriptions && Object.keys(columnDescriptions).length) dataConfig.column_descriptions = columnDescriptions;
  return config;
}
