// The feature flags that decide which data source types the connection form offers.
import { useFlagEnabled } from '../../telemetry/flags';
import type { TileFlags } from './engine';

export function useTileFlags(): TileFlags {
  return {
    showSqlOmopDatasourceOption: useFlagEnabled('showSqlOmopDatasourceOption'),
    intermineDatasourceEnabled: useFlagEnabled('intermineDatasourceEnabled'),
    showTopconDatasourceOption: useFlagEnabled('showTopconDatasourceOption'),
    showNiftiDatasourceOption: useFlagEnabled('showNiftiDatasourceOption'),
    ehrDatasourceEnabledEverywhere: useFlagEnabled('ehrDatasourceEnabledEverywhere'),
  };
}
