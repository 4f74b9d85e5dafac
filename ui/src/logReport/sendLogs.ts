// Sending the application's log to the platform: the program prepares a copy of its log, the hub
// answers a pre-signed upload target for it, and the program uploads the copy there.
import { errorMessageOf, isHubFailure } from '../api/request';

export interface UploadTarget {
  uploadUrl: string;
  uploadFields: Record<string, string>;
}

/** What sending needs from its surroundings; the hook gives the live ones, tests their own. */
export interface SendLogsDeps {
  /** `prepare_log_file_upload`: the prepared copy's size in bytes. */
  prepareLogFile(): Promise<number>;
  /** POST hub "/api/logs" with the JSON body; answers the parsed body (null when empty) and the status. */
  requestUploadTarget(body: { logSize: number; installationUuid: string; errorMessage: string }): Promise<{ status: number; data: unknown }>;
  /** `upload_log_file`. */
  uploadLogFile(target: UploadTarget): Promise<unknown>;
}

export const NO_INSTALLATION_UUID = 'Installation UUID is required to send logs';
export const NO_RESULT = 'No result returned from getLogsUploadData.';
export const INVALID_RESULT = 'Invalid result format: uploadUrl or uploadFields are missing.';
export const hubRefused = (message: string) => `Failed to fetch uploadData from the hub: ${message}`;

export class LogReportError extends Error {
  constructor(message: string, readonly cause?: unknown) {
    super(message);
    this.name = 'LogReportError';
  }
}

function uploadTargetOf(data: unknown): UploadTarget | undefined {
  if (typeof data !== 'object' || data === null) return undefined;
  const { uploadUrl, uploadFields } = data as { uploadUrl?: unknown; uploadFields?: unknown };
  if (typeof uploadUrl !== 'string' || uploadUrl === '') return undefined;
  if (typeof uploadFields !== 'object' || uploadFields === null || Array.isArray(uploadFields)) return undefined;
  // The program posts each field as text: a field of another type would be sent as something else.
  if (!Object.values(uploadFields).every((v) => typeof v === 'string')) return undefined;
  return { uploadUrl, uploadFields: uploadFields as Record<string, string> };
}

/** Sends one report; rejects with a `LogReportError` whose message is the failure's text. */
export async function sendLogs(deps: SendLogsDeps, { errorMessage, installationUuid }: { errorMessage: string; installationUuid?: string }): Promise<void> {
  if (!installationUuid) throw new LogReportError(NO_INSTALLATION_UUID);
  const logSize = await deps.prepareLogFile();
  let answer: { status: number; data: unknown };
  try {
    answer = await deps.requestUploadTarget({ logSize, installationUuid, errorMessage });
  } catch (failure) {
    throw new LogReportError(NO_RESULT, failure);
  }
  const { status, data } = answer;
  if (isHubFailure(data)) throw new LogReportError(hubRefused(data.errorMessage));
  // A refusal without the hub's failure record is still a refusal, never an upload target.
  if (status < 200 || status > 299) throw new LogReportError(hubRefused(errorMessageOf(data) ?? `HTTP ${status}`));
  if (data === null || data === undefined || data === '') throw new LogReportError(NO_RESULT);
  const target = uploadTargetOf(data);
  if (!target) throw new LogReportError(INVALID_RESULT);
  await deps.uploadLogFile(target);
}

/** The error toast's text when a report could not be sent. */
export const sendFailedText = (supportEmail: string) =>
  `There was an issue sending the log report. If this issue persists, please contact ${supportEmail}.`;
