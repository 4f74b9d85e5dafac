// The project pieces the Task runs tab shows that other parts of the page own: the inference usage
// (its bar and whether any is left) and a run's results block. Until they land these stand in with
// the same shape: no limit known, no results block.
import type { ReactNode } from 'react';

export interface ProjectUsage {
  /** Unset while unknown: only an exact false disables running. */
  hasRemainingModelInferenceUsage?: boolean;
  /** The project has an inference limit (the bar is shown). */
  hasInferenceLimit: boolean;
  fetchUsageLimitData(): Promise<unknown>;
  usageBar?: ReactNode;
}

export function useProjectUsage(_projectId: string): ProjectUsage {
  return { hasInferenceLimit: false, fetchUsageLimitData: async () => undefined };
}

export interface ResultsBlockProps {
  projectId: string;
  taskId?: string;
  inProgress: boolean;
}

export function ResultsBlock(_props: ResultsBlockProps) {
  return null;
}
