// What the local pod takes from the dataset catalogue: building a dataset's entry from the
// wizard's inputs, the archived-name check and the secrets split. The provider passes the
// catalogue's own (ui/src/datasets); tests may pass others.
import type { EntryLogger } from '../datasets/buildEntry';
import type { splitSecrets } from './credentials';
import type { EhrConfig } from './ehrConfig';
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
  logger: EntryLogger,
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
