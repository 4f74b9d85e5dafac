// The signed-in user's pod record and its saves.
import { useCallback, useEffect, useState } from 'react';
import { useSession } from '../auth/AuthProvider';
import { loadUserPodData, saveHubHostedDatasetConfigsMigration, saveUserPodData, type PodDataDeps } from './localPodData';
import type { HubHostedDatasetConfigs, LocalPodData, PodConfig, PodUserInputs } from './types';

export const EMPTY_POD_DATA = { podName: undefined, hostname: undefined, podConfig: null } as const;
export type UserPodData = LocalPodData | typeof EMPTY_POD_DATA;

/** The signed-in user's record (by the session's subject). */
export function useLocalPodData(deps: PodDataDeps) {
  return usePodRecord(useSession().sub, deps);
}

/** The record of a subject; an empty record while loading or without one. */
export function usePodRecord(sub: string | undefined, deps: PodDataDeps) {  const [loaded, setLoaded] = useState<{ sub: string; data: LocalPodData } | null>(null);

  useEffect(() => {
    if (!sub) return;
    let current = true;
    void loadUserPodData(sub, deps).then((data) => {
      if (current) setLoaded({ sub, data: { ...data } });
    });
    return () => {
      current = false;
    };
  }, [sub, deps]);

  const saveUserPod = useCallback(
    async (podConfig: PodConfig | null, podUserInputs: PodUserInputs | undefined) => {
      if (!sub) return false;
      const saved = await saveUserPodData(sub, podConfig, podUserInputs, deps);
      const data = await loadUserPodData(sub, deps);
      setLoaded({ sub, data: { ...data } });
      return saved;
    },
    [sub, deps],
  );

  const saveMigration = useCallback(
    async (record: HubHostedDatasetConfigs) => {
      if (!sub) return false;
      const saved = await saveHubHostedDatasetConfigsMigration(sub, record, deps);
      const data = await loadUserPodData(sub, deps);
      setLoaded({ sub, data: { ...data } });
      return saved;
    },
    [sub, deps],
  );

  const userPodData: UserPodData = sub && loaded?.sub === sub ? loaded.data : EMPTY_POD_DATA;
  return { userPodData, saveUserPodData: saveUserPod, saveHubHostedDatasetConfigsMigration: saveMigration };
}
