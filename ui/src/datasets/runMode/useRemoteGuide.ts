// The guide's state for one form: the key made per cluster, the inputs and secrets shown.
import { useCallback, useRef, useState } from 'react';
import type { HubRequest } from '../../pods/hubApi';
import type { DatasourceEntry } from '../../pods/types';
import type { DatasetInputs } from '../buildEntry';
import { secretEnvVarsOf } from './command';
import { createComputeClusterApiKey, INITIAL_GUIDE, prepareGuide, returnToConfigPage, type GuideState } from './guide';

export function useRemoteGuide(request: HubRequest) {
  const [state, setState] = useState<GuideState>(INITIAL_GUIDE);
  const [keyLoading, setKeyLoading] = useState(false);
  // The latest state, for a preparation that starts before a render caught up.
  const latest = useRef(state);
  const keep = useCallback((next: GuideState) => {
    latest.current = next;
    setState(next);
  }, []);

  const prepare = useCallback(
    async (inputs: DatasetInputs, entry: DatasourceEntry, clusterId: string) => {
      const prepared = await prepareGuide(latest.current, {
        inputs,
        clusterId,
        secretEnvVars: secretEnvVarsOf(entry, inputs.selectedDataset.id),
        createKey: async (id) => {
          setKeyLoading(true);
          try {
            return await createComputeClusterApiKey(request, id);
          } finally {
            setKeyLoading(false);
          }
        },
      });
      if (prepared.success) keep(prepared.state);
      return prepared;
    },
    [request, keep],
  );
  const back = useCallback(() => keep(returnToConfigPage(latest.current)), [keep]);
  return { guide: state, keyLoading, prepareGuide: prepare, returnToConfigPage: back };
}
