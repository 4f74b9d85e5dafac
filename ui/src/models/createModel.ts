// Registering a model version on the hub and uploading its code and weights to the storage
// addresses the hub hands out, with the rules of the model form's values.
//
// The create operation fails as a whole (rejects with `CreateModelError`) when any of its steps
// fails: the hub refusing the version, a storage upload answered outside 2xx or not reachable,
// or a hub answer that lacks the upload address its step needs. A failed upload does not undo the
// registration: the version exists on the hub, and the error carries the create answer
// (`created`) so that a caller can still open it.
import { useCallback, useMemo, useState } from 'react';
import { errorMessageOf, isHubFailure, multipartForm } from '../api/request';
import { proxiedFetch, type Fetcher } from '../api/proxiedFetch';
import { useHubCaller, type HubCaller } from '../tasks/hub';
import { isPlainObject } from '../tasks/taskDefinition';
import { useFlagEnabled } from '../telemetry/flags';
import { errorText, logger } from '../telemetry/logger';
import { useToasts } from '../toasts/Toasts';
import { compressWeights } from './zstd';

/** The model form's values; in edit mode also the current version's weights. */
export interface ModelFormValues {
  modelName: string;
  modelDescription: string;
  privateModel: boolean;
  modelCodeHidden: boolean;
  code: string;
  weightsDownloadUrl?: string;
  weightStorageKey?: string;
}

/** What the form submits: its values and, beside them, the chosen weights file. */
export interface ModelFormSubmission extends ModelFormValues {
  modelWeightsFile?: File | null;
}

export const EMPTY_MODEL_FORM: ModelFormValues = {
  modelName: '',
  modelDescription: '',
  privateModel: true,
  modelCodeHidden: false,
  code: '',
};

/** The two visibility choices, as the form and the Settings tab offer them. */
export const DISCOVERABILITY_CHOICES: { value: 'private' | 'public'; label: string }[] = [
  { value: 'private', label: 'Private' },
  { value: 'public', label: 'Public' },
];
export const CODE_VISIBILITY_CHOICES: { value: 'hidden' | 'visible'; label: string }[] = [
  { value: 'hidden', label: 'Only visible to you' },
  { value: 'visible', label: 'Visible to everyone' },
];

export interface CreateModelBody {
  modelName: string;
  modelDescription: string;
  modelSize: number;
  privateModel: boolean;
  modelCodeHidden: boolean;
  modelHash: string;
}

export interface UploadGrant {
  uploadUrl: string;
  uploadFields: Record<string, string>;
}

/** The hub's answer to the create request (the fields read). */
export interface CreateModelAnswer {
  success: true;
  uploadUrl?: string;
  uploadFields?: Record<string, string>;
  version: number;
  alreadyExisted?: boolean;
}

export type WeightsBody =
  | { modelName: string; modelVersion: number; weightSize: number; weightFileName: string }
  | { modelName: string; modelVersion: number; weightStorageKey: string }
  | { modelName: string; modelVersion: number };

export const MODELS_PATH = '/api/models';
export const CODE_FILE_NAME = 'fileName';
export const COMPRESSED_SUFFIX = '.zst';

export const CREATE_FAILED = 'There was error while creating this model';
export const CODE_UPLOAD_FAILED = 'There was an error uploading the model code: ';
export const WEIGHTS_UPLOAD_FAILED = 'There was an error uploading the model weights: ';
export const COMPRESSION_FAILED = 'Failed to compress model weights file: ';
const NO_UPLOAD_ADDRESS = 'the hub gave no upload address';

export const NAME_REQUIRED = 'Model name is required';
export const NAME_TOO_SHORT = 'Model name must be atleast 3 characters long';
export const NAME_INVALID =
  'Model name can only contain alphanumeric characters or hyphens, cannot have multiple consecutive hyphens and cannot begin or end with a hyphen';
export const DESCRIPTION_REQUIRED = 'Model description is required';
export const VISIBILITY_REQUIRED = 'Model visibility is required';
export const CODE_REQUIRED = 'Please write or upload model code';

const MODEL_NAME = /^[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*$/;

/** The first rule the name breaks, or nothing. */
export function modelNameError(name: string): string | undefined {
  if (name === '') return NAME_REQUIRED;
  if (name.length < 3) return NAME_TOO_SHORT;
  if (!MODEL_NAME.test(name)) return NAME_INVALID;
  return undefined;
}

export const requiredTextError = (message: string) => (text: string) => (text.trim() === '' ? message : undefined);
export const modelDescriptionError = requiredTextError(DESCRIPTION_REQUIRED);
export const modelCodeError = requiredTextError(CODE_REQUIRED);
export const privateModelError = (value: unknown) => (typeof value === 'boolean' ? undefined : VISIBILITY_REQUIRED);

export const utf8Size = (text: string) => new TextEncoder().encode(text).length;

/** SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits; "" for empty text. */
export async function codeHash(text: string): Promise<string> {
  if (text === '') return '';
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export async function createBody(values: ModelFormValues): Promise<CreateModelBody> {
  return {
    modelName: values.modelName,
    modelDescription: values.modelDescription,
    modelSize: utf8Size(values.code),
    privateModel: values.privateModel,
    modelCodeHidden: values.modelCodeHidden,
    modelHash: await codeHash(values.code),
  };
}

/** A new file's name and size, else the stored weights to reuse, else neither. */
export function weightsBody(
  modelName: string,
  modelVersion: number,
  file: { name: string; size: number } | undefined,
  weightStorageKey: string | undefined,
): WeightsBody {
  if (file) return { modelName, modelVersion, weightSize: file.size, weightFileName: file.name };
  if (weightStorageKey) return { modelName, modelVersion, weightStorageKey };
  return { modelName, modelVersion };
}

/** The form upload grant in a hub answer, or nothing when it lacks the address or its fields. */
export function uploadGrantOf(data: unknown): UploadGrant | undefined {
  if (!isPlainObject(data)) return undefined;
  const { uploadUrl, uploadFields } = data;
  if (typeof uploadUrl !== 'string' || uploadUrl === '') return undefined;
  const fields = uploadFields === undefined || uploadFields === null ? {} : uploadFields;
  if (!isPlainObject(fields) || !Object.values(fields).every((value) => typeof value === 'string')) return undefined;
  return { uploadUrl, uploadFields: fields as Record<string, string> };
}

export class CreateModelError extends Error {
  constructor(
    message: string,
    /** The create answer when the version was registered before the failure. */
    readonly created?: CreateModelAnswer,
    readonly cause?: unknown,
  ) {
    super(message);
    this.name = 'CreateModelError';
  }
}

export interface CreateModelDeps {
  /** Hub requests with the session's token. */
  hub: HubCaller;
  /** Requests to the storage addresses: no session token, no JSON headers. */
  storageFetch: Fetcher;
  /** The `enableZstdModelCompression` flag. */
  compressWeights: boolean;
  /** Shows an error toast. */
  showError: (text: string) => void;
  compress?: (bytes: Uint8Array) => Promise<Uint8Array>;
}

interface WeightsFile {
  blob: Blob;
  name: string;
  size: number;
}

async function weightsToSend(file: File, deps: CreateModelDeps): Promise<WeightsFile> {
  if (!deps.compressWeights) return { blob: file, name: file.name, size: file.size };
  try {
    const compressed = await (deps.compress ?? compressWeights)(new Uint8Array(await file.arrayBuffer()));
    return { blob: new Blob([compressed as BlobPart]), name: `${file.name}${COMPRESSED_SUFFIX}`, size: compressed.length };
  } catch (error) {
    logger.error(`${COMPRESSION_FAILED}${errorText(error)}`);
    return { blob: file, name: file.name, size: file.size };
  }
}

/** One form upload; answers the failure's text, or nothing when storage took the file. */
async function upload(storageFetch: Fetcher, grant: UploadGrant, content: Blob, fileName: string): Promise<string | undefined> {
  try {
    // A File carries its name into the form whatever the form does with a name given beside it.
    const file = new File([content], fileName);
    const response = await storageFetch(grant.uploadUrl, { method: 'POST', body: multipartForm(grant.uploadFields, file, fileName) });
    if (response.status >= 300) return response.statusText || `HTTP ${response.status}`;
    return undefined;
  } catch (error) {
    return errorText(error);
  }
}

function createdAnswerOf(data: unknown): CreateModelAnswer | string {
  if (isHubFailure(data)) return data.errorMessage;
  if (!isPlainObject(data) || data.success !== true) return errorMessageOf(data) ?? 'the hub did not confirm the model';
  if (typeof data.version !== 'number') return 'the hub gave no version for the model';
  return data as unknown as CreateModelAnswer;
}

/**
 * Registers the version (POST), uploads its code, then sends the weights request (PUT) and
 * uploads the weights file when one was chosen, compressed when the flag is on. Answers the
 * create answer; rejects with `CreateModelError` after showing the failed step's toast.
 */
export async function createModel(
  deps: CreateModelDeps,
  submission: ModelFormSubmission,
  weightStorageKey?: string,
): Promise<CreateModelAnswer> {
  const fail = (toast: string, created?: CreateModelAnswer, cause?: unknown): never => {
    logger.error(toast);
    deps.showError(toast);
    throw new CreateModelError(toast, created, cause);
  };

  let created: CreateModelAnswer;
  try {
    const answer = await deps.hub('POST', MODELS_PATH, await createBody(submission));
    const read = answer.ok ? createdAnswerOf(answer.data) : (errorMessageOf(answer.data) ?? `HTTP ${answer.status}`);
    if (typeof read === 'string') return fail(`${CREATE_FAILED}: ${read}`);
    created = read;
  } catch (error) {
    if (error instanceof CreateModelError) throw error;
    return fail(`${CREATE_FAILED}: ${errorText(error)}`, undefined, error);
  }

  const codeGrant = uploadGrantOf(created);
  if (!codeGrant) return fail(`${CODE_UPLOAD_FAILED}${NO_UPLOAD_ADDRESS}`, created);
  const codeFailure = await upload(deps.storageFetch, codeGrant, new Blob([submission.code]), CODE_FILE_NAME);
  if (codeFailure !== undefined) return fail(`${CODE_UPLOAD_FAILED}${codeFailure}`, created);

  const chosen = submission.modelWeightsFile ?? undefined;
  const weights = chosen ? await weightsToSend(chosen, deps) : undefined;
  let weightsAnswer: unknown;
  try {
    const answer = await deps.hub('PUT', MODELS_PATH, weightsBody(submission.modelName, created.version, weights, weightStorageKey));
    if (!answer.ok || isHubFailure(answer.data)) return fail(`${WEIGHTS_UPLOAD_FAILED}${errorMessageOf(answer.data) ?? `HTTP ${answer.status}`}`, created);
    weightsAnswer = answer.data;
  } catch (error) {
    if (error instanceof CreateModelError) throw error;
    return fail(`${WEIGHTS_UPLOAD_FAILED}${errorText(error)}`, created, error);
  }
  if (weights) {
    const grant = uploadGrantOf(weightsAnswer);
    if (!grant) return fail(`${WEIGHTS_UPLOAD_FAILED}${NO_UPLOAD_ADDRESS}`, created);
    const failure = await upload(deps.storageFetch, grant, weights.blob, weights.name);
    if (failure !== undefined) return fail(`${WEIGHTS_UPLOAD_FAILED}${failure}`, created);
  }
  return created;
}

export interface ModelCreator {
  createModel: (submission: ModelFormSubmission, weightStorageKey?: string) => Promise<CreateModelAnswer>;
  /** True while any request of a `createModel` call runs. */
  isLoading: boolean;
}

/** `createModel` with the session's hub caller, the flag and the toasts. */
export function useCreateModel(): ModelCreator {
  const hub = useHubCaller();
  const { addErrorToast } = useToasts();
  const compress = useFlagEnabled('enableZstdModelCompression');
  const [running, setRunning] = useState(0);
  const run = useCallback(
    async (submission: ModelFormSubmission, weightStorageKey?: string) => {
      setRunning((count) => count + 1);
      try {
        return await createModel({ hub, storageFetch: proxiedFetch, compressWeights: compress, showError: (text) => addErrorToast(text) }, submission, weightStorageKey);
      } finally {
        setRunning((count) => count - 1);
      }
    },
    [hub, compress, addErrorToast],
  );
  return useMemo(() => ({ createModel: run, isLoading: running > 0 }), [run, running]);
}

/** The success toast of a created version: a new version of a known name, or a new model. */
export function modelCreatedText(modelName: string, answer: Pick<CreateModelAnswer, 'version' | 'alreadyExisted'>): string {
  return answer.alreadyExisted ? `A new version (v${answer.version}) has been created for your model ${modelName}.` : `Model ${modelName} has been created.`;
}
