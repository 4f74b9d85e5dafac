// A dataset's schema as the dataset page reads it: the record's signed schema address, then the
// MessagePack document it points at (shared with the dataset page's cache entries).
import useSWR from 'swr';
import { useApiGet } from '../../../../api/hooks';
import { schemaStatus, schemaTable, type SchemaTable } from '../../../../datasets/datasetPage';
import { datasetRecordPath, fetchSchemaDocument, type DatasetRecord } from '../../../../datasets/useDatasetPageData';

export interface DatasetSchema {
  table?: SchemaTable;
  generationOff: boolean;
  /** Known once the document has been read. */
  known: boolean;
  loading: boolean;
  /** The record, its schema address or the document could not be read. */
  failed: boolean;
}

export function useDatasetSchema(owner: string | undefined, name: string | undefined): DatasetSchema {
  const record = useApiGet<DatasetRecord>(owner && name ? datasetRecordPath(owner, name) : '');
  const url = record.data?.schemaDownloadUrl;
  const schema = useSWR(url ? ['dataset-schema', url] : null, () => fetchSchemaDocument(url!), {
    revalidateOnFocus: false,
    revalidateOnReconnect: false,
    shouldRetryOnError: false,
  });
  const known = schema.data !== undefined;
  const noAddress = !!record.data && !url;
  return {
    table: known ? schemaTable(schema.data) : undefined,
    generationOff: known && schemaStatus(schema.data) === 'generationOff',
    known,
    loading: record.isLoading || schema.isLoading,
    failed: !!record.error || !!schema.error || noAddress,
  };
}
