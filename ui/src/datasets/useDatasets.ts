// The signed-in user's datasets from the hub, a page at a time, with their search and paging.
// Also used by the project pages to offer datasets.
import { useCallback, useMemo, useState } from 'react';
import { useApiGet } from '../api/hooks';
import { datasetsPath, datasetStateBadge, initialFilters, PAGE_SIZE, REFRESH_MS, toListItem, type DatasetAdvancedDetails, type DatasetBadge, type DatasetFilters, type DatasetListAnswer, type DatasetListItem, type DatasetsStatus, type DatasetState, type HubDatasetRecord, type TaskCompatibility } from './listItems';
import { describeClass } from './datasourceClasses';

export interface UseDatasetsOptions {
  username: string | undefined;
  status?: DatasetsStatus;
  limit?: number;
  /** No request while true. */
  dontFetch?: boolean;
  getDatasetAdvancedDetails?: (record: HubDatasetRecord) => DatasetAdvancedDetails;
  localPodState?: DatasetState;
  excludedDatasets?: string[];
}

export interface DatasetOption {
  label: string;
  value: string;
  datasource?: string;
  compatibleDatasourcesToTask?: unknown;
  owner: string;
  isLocal?: boolean;
  taskCompatibility?: TaskCompatibility;
  id: string;
  /** The start icon: the item's state badge. */
  badge: DatasetBadge;
  /** The description line: the compatibility chip, Local or Remote, the data source. */
  description: { taskCompatibility?: TaskCompatibility; location: 'Local' | 'Remote'; datasource?: string };
}

export function useDatasets({ username, status = 'active', limit = PAGE_SIZE, dontFetch = false, getDatasetAdvancedDetails, localPodState, excludedDatasets }: UseDatasetsOptions) {
  const excluded = useMemo(() => excludedDatasets ?? [], [excludedDatasets]);
  // A new page (status), size or exclusion list starts again from the first page.
  const key = `${status}|${limit}|${excluded.join(',')}`;
  const [kept, setKept] = useState<{ key: string; filters: DatasetFilters }>(() => ({ key, filters: { ...initialFilters(status, limit), excluded } }));
  const current = useCallback(
    (state: { key: string; filters: DatasetFilters }) => (state.key === key ? state.filters : { ...initialFilters(status, limit), search: state.filters.search, excluded }),
    [key, status, limit, excluded],
  );
  const filters = useMemo(() => current(kept), [current, kept]);
  const update = useCallback((change: (filters: DatasetFilters) => DatasetFilters) => setKept((state) => ({ key, filters: change(current(state)) })), [key, current]);

  const url = dontFetch || !username ? null : datasetsPath(username, filters);
  // The last page stays in view while the next one loads (its total keeps the pager and the
  // placeholders right).
  const { data, isLoading, error, statusCode, sendRequest } = useApiGet<DatasetListAnswer>({ url, swrOptions: { refreshInterval: REFRESH_MS, keepPreviousData: true } });

  const items: DatasetListItem[] = useMemo(() => (data?.pods ?? []).map((record) => toListItem(record, getDatasetAdvancedDetails?.(record))), [data, getDatasetAdvancedDetails]);

  /** A new search text returns every other filter to its start. */
  const setSearchKey = useCallback(
    (search: string) => update((current) => (current.search === search ? current : { ...initialFilters(current.state, Number(current.limit)), excluded: current.excluded, search })),
    [update],
  );
  const setOffset = useCallback((offset: string) => update((current) => ({ ...current, offset })), [update]);

  const datasetAutocompleteOptions: DatasetOption[] = useMemo(
    () =>
      items.map((item) => ({
        label: item.title,
        value: item.name,
        datasource: item.datasource,
        compatibleDatasourcesToTask: item.compatibleDatasourcesToTask,
        owner: item.podOwner,
        isLocal: item.isLocal,
        taskCompatibility: item.taskCompatibility,
        id: item.id,
        badge: datasetStateBadge(item, localPodState ?? 'offline'),
        description: { taskCompatibility: item.taskCompatibility, location: item.isLocal ? 'Local' : 'Remote', ...(item.datasource ? { datasource: describeClass(item.datasource).label } : {}) },
      })),
    [items, localPodState],
  );

  // A refused answer reads "HTTP <status>"; a hub refusal in a 2xx body keeps its own text.
  const errorText = error ? (statusCode && !(statusCode >= 200 && statusCode < 300) ? `HTTP ${statusCode}` : error.message) : undefined;

  return {
    items,
    total: data?.podsCount,
    filters,
    setSearchKey,
    setOffset,
    refetch: sendRequest,
    isLoading,
    error: errorText,
    datasetAutocompleteOptions,
  };
}
