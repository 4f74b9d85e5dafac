// The orchestrator client at the configured address.
import { useMemo } from 'react';
import { useConfig } from '../config/ConfigProvider';
import { OrchestratorClient, type TaskRequestBuilder } from './client';

export function useOrchestratorClient(buildTaskRequest: TaskRequestBuilder): OrchestratorClient {
  const { settings } = useConfig();
  return useMemo(() => new OrchestratorClient({ baseUrl: settings.orchestratorUrl, buildTaskRequest }), [settings.orchestratorUrl, buildTaskRequest]);
}
