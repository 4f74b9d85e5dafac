// Asking the orchestrator to build the project's aggregate results tracker: it merges every run's
// results under the project's task results into "Patient_tracker.xlsx" in the primary results
// folder, with the user's token so that the file's editable fields reach the platform.
import { useCallback, useMemo } from 'react';
import { isHubFailure } from '../../api/request';
import { useSession } from '../../auth/AuthProvider';
import type { OrchestratorClient, PlainResult, TaskRequestBuilder } from '../../orchestrator/client';
import { useOrchestratorClient } from '../../orchestrator/useOrchestratorClient';
import { useHubCaller, type HubCaller } from '../../tasks/hub';
import { getPrimaryResultsDirectory, taskResultsDirectory } from '../../tasks/resultsFolders';
import { isPlainObject } from '../../tasks/taskDefinition';
import { maskText } from '../../telemetry/masking';
import { appLog, errorText, logger } from '../../telemetry/logger';

export const MISSING_SESSION = 'Error occurred while generating report: missing session data';
export const GENERATE_FAILED = 'Error occurred while generating report.';

export interface ReportAnswer {
  success?: boolean;
  message?: string;
  output_path?: string;
  error?: string;
  [more: string]: unknown;
}

export type GenerateReport = (
  projectId: string,
  username: string | undefined,
  projectName: string | undefined,
  token: string | undefined,
  expiry: Date | string | undefined,
) => Promise<ReportAnswer>;

export interface GenerateReportDeps {
  hub: HubCaller;
  client: Pick<OrchestratorClient, 'generateReport'>;
  /** The signed-in user's id: it finds the results location in the user's settings. */
  sub: string | undefined;
}

/**
 * `enable_anonymized_tracker_upload` of the project's task definition: from a `definition` at the
 * top of the answer when there is one, else from the latest record's `definition`; false otherwise.
 */
export function anonymizedTrackerUpload(answer: unknown): boolean {
  if (!isPlainObject(answer)) return false;
  let definition: unknown = answer.definition;
  if (!isPlainObject(definition) && Array.isArray(answer.results) && answer.results.length) {
    const latest: unknown = answer.results[answer.results.length - 1];
    definition = isPlainObject(latest) ? latest.definition : undefined;
  }
  return isPlainObject(definition) && Boolean(definition.enable_anonymized_tracker_upload);
}

async function readTrackerUploadFlag(hub: HubCaller, projectId: string): Promise<boolean> {
  try {
    const answer = await hub('GET', `/api/projects/${encodeURIComponent(projectId)}/task-definitions`);
    if (!answer.ok || isHubFailure(answer.data)) throw new Error(`HTTP ${answer.status}`);
    return anonymizedTrackerUpload(answer.data);
  } catch (error) {
    appLog.warn(`Could not read the task definitions of project ${projectId} for the report, the anonymized tracker upload stays off: ${errorText(error)}`);
    return false;
  }
}

const isoOf = (expiry: Date | string) => (expiry instanceof Date ? expiry.toISOString() : expiry);

export function makeGenerateReport({ hub, client, sub }: GenerateReportDeps): GenerateReport {
  return async (projectId, username, projectName, token, expiry) => {
    // Without the session nothing is asked of the hub or the orchestrator.
    if (!username || !token || !expiry || (expiry instanceof Date && Number.isNaN(expiry.getTime()))) {
      logger.error(MISSING_SESSION);
      return { success: false, error: MISSING_SESSION };
    }
    let request;
    try {
      const enableUpload = await readTrackerUploadFlag(hub, projectId);
      request = {
        projectId,
        to_merge_root_folder: await taskResultsDirectory(projectId),
        report_output_path: await getPrimaryResultsDirectory(projectId, projectName, sub),
        username,
        token,
        expiry: isoOf(expiry),
        enable_anonymized_tracker_upload: enableUpload,
      };
    } catch (error) {
      logger.error(`${GENERATE_FAILED} ${errorText(error)}`);
      return { success: false, error: GENERATE_FAILED };
    }
    const answer: PlainResult = await client.generateReport(request);
    if (answer.success !== true && answer.error === GENERATE_FAILED) {
      // The access token never reaches a log line.
      logger.error(`Error occurred while generating report with: ${JSON.stringify({ ...request, token: maskText(request.token) })}`);
    }
    return answer as ReportAnswer;
  };
}

const noTaskRequest: TaskRequestBuilder = () => undefined;

/** `generateReport` with the session's hub caller, the orchestrator client and the user's settings. */
export function useGenerateReport(): GenerateReport {
  const hub = useHubCaller();
  const client = useOrchestratorClient(noTaskRequest);
  const { sub } = useSession();
  return useMemo(() => makeGenerateReport({ hub, client, sub }), [hub, client, sub]);
}

/** `generateReport` for the signed-in user: their name, access token and its expiry. */
export function useGenerateReportForSession(): (projectId: string, projectName: string | undefined) => Promise<ReportAnswer> {
  const generate = useGenerateReport();
  const { username, token, exp } = useSession();
  return useCallback((projectId, projectName) => generate(projectId, username, projectName, token, exp), [generate, username, token, exp]);
}
