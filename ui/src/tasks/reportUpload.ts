// Uploading a file to the hub's object storage: the hub hands out a pre-signed upload grant for
// the project, object key and size, and the bytes go straight to storage, either as one form
// upload or as a multipart upload whose parts are finished at the hub with their ETags. Reports
// (the patient tracker the orchestrator writes) are the callers here; other object kinds reuse
// the uploader with their own request path.
import { useMemo } from 'react';
import { errorMessageOf, isHubFailure } from '../api/request';
import { proxiedFetch, type Fetcher } from '../api/proxiedFetch';
import * as fs from '../plugins/fs';
import { appLog, errorText, logger } from '../telemetry/logger';
import { useHubCaller, type HubCaller } from './hub';
import { isPlainObject } from './taskDefinition';
import type { UploadReport } from './TaskRunProvider';

export type UploadObjectType = 'Schema' | 'Model' | 'AppLogs' | 'Report';

export interface FormUploadGrant {
  uploadUrl: string;
  uploadFields: Record<string, string>;
}

export interface MultipartUploadGrant {
  uploadUrls: string[];
  chunkSize: number;
  key: string;
  uploadId: string;
}

export class FileUploadError extends Error {
  constructor(message: string, readonly cause?: unknown) {
    super(message);
    this.name = 'FileUploadError';
  }
}

export const REPORT_UPLOAD_PATH = '/api/reports/upload';
export const FINISH_UPLOAD_PATH = '/api/upload';
export const NO_GRANT = 'Failed to get signed upload url';
export const missingEtag = (part: number) => `Missing ETag header for part ${part} of multipart upload`;
export const uploadFailed = (error: string) => `Failed to upload file to S3 with error: ${error}`;
export const reportUploadFailed = (error: string) => `Failed to upload corvanta report to S3 with error: ${error}`;

const UNSAFE_KEY_CHARACTER = /[^A-Za-z0-9!\-_.*'()]/g;

/** The text with every character other than letters, digits and ! - _ . * ' ( ) as "_". */
export const safeKeyPart = (text: string) => text.replace(UNSAFE_KEY_CHARACTER, '_');

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? '';

/** A report's object key: the safe base name, under the safe dataset name when one is given. */
export function reportObjectKey(filePath: string, datasetName?: string): string {
  const name = safeKeyPart(baseName(filePath));
  return datasetName ? `${safeKeyPart(datasetName)}/${name}` : name;
}

function formGrantOf(data: unknown): FormUploadGrant | undefined {
  if (!isPlainObject(data)) return undefined;
  const { uploadUrl, uploadFields } = data;
  if (typeof uploadUrl !== 'string' || uploadUrl === '' || !isPlainObject(uploadFields)) return undefined;
  // Each field goes into the form as text: a field of another kind would be sent as something else.
  if (!Object.values(uploadFields).every((value) => typeof value === 'string')) return undefined;
  return { uploadUrl, uploadFields: uploadFields as Record<string, string> };
}

function multipartGrantOf(data: unknown): MultipartUploadGrant | undefined {
  if (!isPlainObject(data)) return undefined;
  const { uploadUrls, chunkSize, key, uploadId } = data;
  if (!Array.isArray(uploadUrls) || uploadUrls.length === 0 || !uploadUrls.every((url) => typeof url === 'string' && url !== '')) return undefined;
  if (typeof chunkSize !== 'number' || !Number.isInteger(chunkSize) || chunkSize <= 0) return undefined;
  if (typeof key !== 'string' || typeof uploadId !== 'string') return undefined;
  return { uploadUrls: uploadUrls as string[], chunkSize, key, uploadId };
}

export interface UploaderOptions {
  /** The hub path that hands out upload grants, e.g. `/api/reports/upload`. */
  requestPath: string;
  objectType: UploadObjectType;
  hub: HubCaller;
  /** Requests to the pre-signed addresses: no access token, no JSON encoding. */
  storageFetch?: Fetcher;
  /** Hears the message of every failed upload. */
  onFailure?: (message: string) => void;
}

export interface Uploader {
  uploadFile(projectId: string, objectKey: string, blob: Blob): Promise<void>;
}

async function storageRequest(storageFetch: Fetcher, url: string, init: RequestInit): Promise<Response> {
  const response = await storageFetch(url, init);
  // An answer outside 2xx is storage refusing the bytes, whatever its body says.
  if (!response.ok) throw new Error(`Storage answered ${response.status} to the ${init.method ?? 'GET'} upload request`);
  return response;
}

export function makeUploader({ requestPath, objectType, hub, storageFetch = proxiedFetch, onFailure }: UploaderOptions): Uploader {
  async function multipart(grant: MultipartUploadGrant, blob: Blob): Promise<void> {
    const parts = Math.max(1, Math.ceil(blob.size / grant.chunkSize));
    if (parts > grant.uploadUrls.length)
      throw new Error(`The upload grant has ${grant.uploadUrls.length} part addresses for ${parts} parts`);
    // Every part at once; the upload is finished only when each part has its ETag.
    const settled = await Promise.allSettled(
      Array.from({ length: parts }, async (_, index) => {
        const chunk = blob.slice(index * grant.chunkSize, (index + 1) * grant.chunkSize);
        const response = await storageRequest(storageFetch, grant.uploadUrls[index]!, { method: 'PUT', body: chunk });
        const etag = response.headers.get('ETag');
        if (!etag) throw new Error(missingEtag(index + 1));
        return { PartNumber: index + 1, ETag: etag };
      }),
    );
    const failed = settled.find((result) => result.status === 'rejected');
    if (failed) throw (failed as PromiseRejectedResult).reason;
    const done = settled.map((result) => (result as PromiseFulfilledResult<{ PartNumber: number; ETag: string }>).value);
    const finish = await hub('POST', FINISH_UPLOAD_PATH, { objectType, key: grant.key, uploadId: grant.uploadId, parts: done });
    if (!finish.ok || isHubFailure(finish.data))
      throw new Error(`Could not finish the multipart upload: ${errorMessageOf(finish.data) ?? `HTTP ${finish.status}`}`);
  }

  async function upload(projectId: string, objectKey: string, blob: Blob): Promise<void> {
    const answer = await hub('POST', requestPath, { projectId, objectKey, storageAmount: blob.size });
    const grant = answer.ok && !isHubFailure(answer.data) ? answer.data : undefined;
    const form = formGrantOf(grant);
    if (form) {
      const body = new FormData();
      for (const [name, value] of Object.entries(form.uploadFields)) body.append(name, value);
      body.append('file', blob, baseName(objectKey) || 'file');
      await storageRequest(storageFetch, form.uploadUrl, { method: 'POST', body });
      return;
    }
    const parts = multipartGrantOf(grant);
    if (parts) return multipart(parts, blob);
    throw new Error(NO_GRANT);
  }

  return {
    async uploadFile(projectId, objectKey, blob) {
      try {
        await upload(projectId, objectKey, blob);
      } catch (error) {
        const message = uploadFailed(errorText(error));
        onFailure?.(message);
        throw new FileUploadError(message, error);
      }
    },
  };
}

/** Uploads the report file at `filePath` as a "Report" object of the project. */
export function makeReportUpload(hub: HubCaller, storageFetch?: Fetcher): UploadReport {
  const uploader = makeUploader({
    requestPath: REPORT_UPLOAD_PATH,
    objectType: 'Report',
    hub,
    storageFetch,
    onFailure: (message) => logger.error(reportUploadFailed(message)),
  });
  return async (projectId, filePath, datasetName) => {
    appLog.info('Uploading corvanta report to S3');
    try {
      const bytes = await fs.readFile(filePath);
      const key = reportObjectKey(filePath, datasetName);
      appLog.info(`Uploading object with key: ${key}`);
      await uploader.uploadFile(projectId, key, new Blob([bytes as BlobPart]));
    } catch (error) {
      // The uploader has reported its own failures; reading the file is ours to report.
      if (error instanceof FileUploadError) throw error;
      const message = reportUploadFailed(errorText(error));
      logger.error(message);
      throw new FileUploadError(message, error);
    }
  };
}

/** `uploadReport` with the session's hub caller, for the task-run state. */
export function useReportUpload(): UploadReport {
  const hub = useHubCaller();
  return useMemo(() => makeReportUpload(hub), [hub]);
}
