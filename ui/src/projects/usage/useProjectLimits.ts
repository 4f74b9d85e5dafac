// The project's limits as the run controls read them: the tightest model inference limit and
// whether it leaves any inferences.
import { useMemo } from 'react';
import { useApiGet } from '../../api/hooks';
import { hasRemainingModelInferenceUsage, modelInferenceUsage, projectLimitsPath, type ProjectLimit } from './usage';

export function useProjectLimits(projectId: string | undefined) {
  const answer = useApiGet<ProjectLimit[]>(projectId ? projectLimitsPath(projectId) : null);
  const usage = useMemo(() => modelInferenceUsage(Array.isArray(answer.data) ? answer.data : undefined), [answer.data]);
  return {
    limits: answer.data,
    modelInferenceUsage: usage,
    hasRemainingModelInferenceUsage: hasRemainingModelInferenceUsage(usage),
    /** Reads the project's limits again. */
    fetchUsageLimitData: answer.sendRequest,
    limitsLoading: answer.isLoading,
    limitsError: answer.error?.message,
  };
}
