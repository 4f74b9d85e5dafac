// The compatibility check the link dialog runs for a chosen dataset: the orchestrator's check
// against the project's task (only while the local pod is ready), joined with the check made here
// from the dataset's class, as one alert. The run configuration panel hands the same to the dialog.
import { useCallback } from 'react';
import { useSession } from '../../auth/AuthProvider';
import { buildCompatibilityAlert, compatibleDatasourcesOf, NOT_ONLINE_COMPATIBILITY, taskCompatibility, type CompatibilityAlert } from '../../datasets/compatibility';
import { PodState, type CompatibilityResult, type TaskDefinitionEntry, type TaskRequestBuilder } from '../../orchestrator/client';
import { useOrchestratorClient } from '../../orchestrator/useOrchestratorClient';
import { useLocalPod } from '../../pods/LocalPodProvider';
import { buildTaskRequest, type TaskDefinition } from '../../tasks/taskDefinition';
import { errorText } from '../../telemetry/logger';

/** What the check needs of the chosen dataset. */
export interface DatasetToCheck {
  name: string;
  /** The dataset's class from this computer's configuration, when known. */
  datasource?: string;
  isEhrConfigured?: boolean;
}

export type CompatibilityCheck = (dataset: DatasetToCheck) => Promise<CompatibilityAlert>;

export function useCompatibilityCheck(projectId: string, taskDefinitions: TaskDefinitionEntry[] | undefined): CompatibilityCheck {
  const { username = '' } = useSession();
  const pod = useLocalPod();
  const builder = useCallback<TaskRequestBuilder>(
    ({ definition, datasetName, projectId: project }) => buildTaskRequest(definition, project, [`${username}/${datasetName}`], true, username) as ReturnType<TaskRequestBuilder>,
    [username],
  );
  const client = useOrchestratorClient(builder);
  const ready = pod.localPod.podState === PodState.READY;
  return useCallback(
    async (dataset) => {
      let answer: CompatibilityResult;
      try {
        answer = ready ? await client.checkCompatibility(dataset.name, projectId, taskDefinitions) : NOT_ONLINE_COMPATIBILITY;
      } catch (cause) {
        answer = { success: false, error: errorText(cause) };
      }
      const definition = (taskDefinitions?.[taskDefinitions.length - 1]?.definition ?? undefined) as TaskDefinition | undefined;
      return buildCompatibilityAlert(answer, {
        datasource: dataset.datasource,
        compatibleDatasourcesToTask: compatibleDatasourcesOf(definition),
        taskCompatibility: taskCompatibility({ datasource: dataset.datasource, isEhrConfigured: dataset.isEhrConfigured === true }, definition),
      });
    },
    [client, ready, projectId, taskDefinitions],
  );
}
