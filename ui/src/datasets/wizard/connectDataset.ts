// Connecting a dataset from the form: hand the inputs to the local pod, then tell the user how it
// went. The parts it talks to are passed in, so that it runs without React.
import type { DatasetUserInputs, DatasourceEntry } from '../../pods/types';
import type { ErrorLogToastOptions } from '../../logReport/useLogReport';

export interface ConnectionRequest {
  data: DatasetUserInputs;
  computeClusterIds: string[];
  runMode: 'local' | 'remote';
  handleLinkDataset?: (name: string) => void | Promise<void>;
  linkDatasetToProjectId?: string;
}

export interface ConnectionAnswer {
  generatedDataset?: DatasourceEntry;
  success: boolean;
  error?: string;
}

export interface SuccessNotice {
  /** `/<username>/datasets/<entry name>` */
  datasetPath: string;
  datasetLabel: string;
  /** "You can now link your dataset to a project." follows (on the wizard page only). */
  suggestLinking: boolean;
}

export interface ConnectDeps {
  username: string;
  onWizardPage: boolean;
  resetTaskStatus(): void;
  resetPodEvents(): void;
  addDatasetToLocalPodConfig(request: ConnectionRequest): Promise<ConnectionAnswer>;
  getInstallationUuid(): Promise<string | undefined>;
  showSuccess(notice: SuccessNotice): void;
  showErrorLogToast(options: ErrorLogToastOptions): void;
  showErrorToast(message: string): void;
  navigate(path: string): void;
  logError(message: string): void;
}

export const CONNECT_ERROR_PREFIX = 'There was an error while connecting this dataset: ';

export const datasetPagePath = (username: string, entryName: string) => `/${username}/datasets/${entryName}`;

export async function connectDataset(request: ConnectionRequest, deps: ConnectDeps): Promise<ConnectionAnswer> {
  deps.resetTaskStatus();
  deps.resetPodEvents();
  const answer = await deps.addDatasetToLocalPodConfig(request);
  const entry = answer.generatedDataset;
  if (answer.success && entry) {
    if (request.runMode === 'remote') return answer;
    const path = datasetPagePath(deps.username, entry.name);
    deps.showSuccess({ datasetPath: path, datasetLabel: entry.datasource_details_config?.display_name || entry.name, suggestLinking: deps.onWizardPage });
    if (deps.onWizardPage) deps.navigate(`${path}/connected-dataset`);
    return answer;
  }
  if (!answer.success && answer.error) {
    const errorMessage = `${CONNECT_ERROR_PREFIX}${answer.error}`;
    let installationUuid: string | undefined;
    try {
      installationUuid = await deps.getInstallationUuid();
    } catch {
      installationUuid = undefined;
    }
    // Without an installation id there is no log report to offer, but the user must still
    // learn that the connection failed.
    if (installationUuid) deps.showErrorLogToast({ errorMessage, installationUuid, sendLogsAutomatically: true });
    else deps.showErrorToast(errorMessage);
    deps.resetTaskStatus();
    deps.logError(`Create dataset failed for datasource type ${request.data.selectedDataset?.id ?? ''}: ${answer.error}`);
  }
  return answer;
}
