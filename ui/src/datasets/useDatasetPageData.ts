// The dataset page's reads: the record (on mount, focus and reconnection), the processing numbers
// every 10 s, the archive state and schema address every 30 min, and the schema document the
// 30-minute read points at (fetched without the hub token: the address is signed storage).
import useSWR from 'swr';
import { decode } from '@msgpack/msgpack';
import { useApiGet } from '../api/hooks';
import { proxiedFetch } from '../api/proxiedFetch';
import type { HubDatasetRecord } from './listItems';

export interface FileProcessingMetadata {
  totalFilesSuccessfullyProcessed?: number;
  totalFilesFound?: number;
  totalFilesSkipped?: number;
  skipReasons?: Record<string, number>;
  additionalMetrics?: Record<string, unknown>;
}

export interface DatasetRecord extends HubDatasetRecord {
  description?: string;
  numberOfRecords?: number;
  schemaDownloadUrl?: string;
  state?: string;
  fileProcessingMetadata?: FileProcessingMetadata;
  podOwnerId?: string;
}

export const PROCESSING_REFRESH_MS = 10_000;
export const ARCHIVE_STATE_REFRESH_MS = 30 * 60_000;

export const datasetRecordPath = (uname: string, datasetName: string) => `/api/pods/${encodeURIComponent(uname)}/${encodeURIComponent(datasetName)}`;

/** Reads the signed schema address as MessagePack; no bearer token goes with it. */
export async function fetchSchemaDocument(url: string, fetcher = proxiedFetch): Promise<unknown> {
  const response = await fetcher(url, {
    method: 'GET',
    headers: { Accept: 'application/json', 'Content-Type': 'binary/octet-stream'},
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return decode(new Uint8Array(await response.arrayBuffer()));
}

export function useDatasetPageData(uname: string, datasetName: string) {
  const path = datasetRecordPath(uname, datasetName);
  const record = useApiGet<DatasetRecord>(path);
  const processing = useApiGet<DatasetRecord>({
    url: path,
    customRevalidateKeys: ['processing'],
    swrOptions: {
      refreshInterval: PROCESSING_REFRESH_MS,
      refreshWhenOffline: false,
      shouldRetryOnError: false,
      dedupingInterval: 5_000,
      revalidateOnFocus: false,
      revalidateOnReconnect: false,
    },
  });
  const slow = useApiGet<DatasetRecord>({
    url: path,
    customRevalidateKeys: ['archive-state'],
    swrOptions: { refreshInterval: ARCHIVE_STATE_REFRESH_MS, revalidateOnFocus: false, revalidateOnReconnect: false },
  });
  const schemaUrl = slow.data?.schemaDownloadUrl;
  const schema = useSWR(schemaUrl ? ['dataset-schema', schemaUrl] : null, () => fetchSchemaDocument(schemaUrl!), {
    revalidateOnFocus: false,
    revalidateOnReconnect: false,
    shouldRetryOnError: false,
  });
  return {
    record,
    processing: processing.data?.fileProcessingMetadata ?? record.data?.fileProcessingMetadata,
    archived: (slow.data ?? record.data)?.state === 'ARCHIVED',
    refreshArchiveState: slow.sendRequest,
    schema: { document: schema.data, error: schema.error as Error | undefined, isLoading: schema.isLoading || (!schemaUrl && slow.isLoading), reload: () => schema.mutate() },
  };
}
