// What the local pod takes from the dataset catalogue: building a dataset's entry from the
// wizard's inputs, the archived-name check and the secrets split. The catalogue passes its own;
// until then these minimal stand-ins keep the pod working.
import type { Logger } from '../telemetry/logger';
import { splitSecrets } from './credentials';
import type { EhrConfig } from './ehrConfig';
import { toDatasetIdentifier } from './identifiers';
import { CURRENT_POD_CONFIG_VERSION } from './migrations';
import type { DatasetUserInputs, DatasourceEntry, LocalPodData, PodConfig, PodUserInputs } from './types';

export interface BuiltDataset {
  podConfig: PodConfig;
  podUserInputs: PodUserInputs;
  entry: DatasourceEntry;
}

export type BuildDatasetEntry = (
  podData: LocalPodData | null,
  inputs: DatasetUserInputs,
  username: string,
  logger: Logger,
  podDbFolder: string,
  ehrConfig: EhrConfig | undefined,
  apiKeys: Record<string, string> | undefined,
  useContainerPaths: boolean,
  blankSecrets: boolean,
) => BuiltDataset | Promise<BuiltDataset>;

export interface ArchivedNameCheck {
  canCreate: boolean;
  outcome: string;
  errorMessage?: string;
}
export type CheckArchivedDatasetName = (hubUrl: string, username: string, identifier: string) => Promise<ArchivedNameCheck>;

export type SplitSecrets = typeof splitSecrets;

/** The pod configuration's skeleton without datasets. */
export function emptyPodConfig(podData: LocalPodData | null, username: string, podDbFolder: string): PodConfig {
  return { name: podData?.podName ?? `desktop-${toDatasetIdentifier(username)}`, username, pod_db: { path: podDbFolder }, version: CURRENT_POD_CONFIG_VERSION, datasources: [] };
}

/** Stand-in: the chosen properties become the data source's arguments, by field id. */
export const placeholderBuildDatasetEntry: BuildDatasetEntry = (podData, inputs, username, _logger, podDbFolder, ehrConfig) => {
  const base = podData?.podName ? `${podData.podName}-${inputs.name ?? ''}` : (inputs.name ?? '');
  const name = toDatasetIdentifier(base, 70 - (username.length + 1));
  const args = Object.fromEntries(Object.entries(inputs.selectedProperties ?? {}).map(([id, { value }]) => [id, value]));
  const entry: DatasourceEntry = {
    name,
    datasource_details_config: { display_name: inputs.name ?? name, description: inputs.description ?? '' },
    datasource: inputs.selectedDataset?.id ?? 'csv',
    data_config: { datasource_args: args },
  };
  const podConfig = podData?.podConfig ? structuredClone(podData.podConfig) : emptyPodConfig(podData, username, podDbFolder);
  const datasources = (podConfig.datasources ?? []).filter((existing) => existing.name !== name);
  podConfig.datasources = [...datasources, entry];
  if (ehrConfig) podConfig.ehr_config = ehrConfig;
  return { podConfig, podUserInputs: { ...(podData?.podUserInputs ?? {}), [name]: { ...inputs, enabled: true } }, entry };
};

export const placeholderCheckArchivedDatasetName: CheckArchivedDatasetName = () => Promise.resolve({ canCreate: true, outcome: 'no-existing-dataset' });

export const placeholderSplitSecrets: SplitSecrets = splitSecrets;
