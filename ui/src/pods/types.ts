// The local pod file's records.
export interface DatasourceEntry {
  name: string;
  datasource: string;
  data_config?: Record<string, unknown> & { datasource_args?: Record<string, unknown> };
  datasource_details_config?: { display_name?: string; description?: string };
  [more: string]: unknown;
}

export interface PodConfig {
  name: string;
  username: string;
  pod_db?: { path: string };
  version?: string;
  ehr_config?: unknown;
  secrets?: Record<string, unknown>;
  cluster_id?: string;
  datasources?: DatasourceEntry[];
  [more: string]: unknown;
}

export interface DatasetUserInputs {
  name?: string;
  description?: string;
  selectedDataset?: { id: string };
  selectedProperties?: Record<string, { value: unknown }>;
  enabled?: boolean;
  [more: string]: unknown;
}

export type PodUserInputs = Record<string, DatasetUserInputs>;

export interface HubHostedDatasetConfigs {
  migratedAt: string;
  skipped: { dataset: string; reason: string }[];
}

export interface LocalPodData {
  podName: string;
  hostname: string;
  podConfig: PodConfig | null;
  podUserInputs?: PodUserInputs;
  hubHostedDatasetConfigs?: HubHostedDatasetConfigs;
}
