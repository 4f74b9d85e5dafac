// One version of one model: its hub paths, file names, hash, weights, access requests, visibility
// texts, the edit decision and the delete rule. Plain rules without React.
import type { HubProject } from '../../projects/projects';
import { errorText } from '../../telemetry/logger';
import { codeHash } from '../createModel';
import { decompressFrames, isZstd } from '../zstd';

export interface ModelVersionDetails {
  modelDescription?: string;
  modelDownloadUrl?: string;
  weightsDownloadUrl?: string;
  weightStorageKey?: string;
  /** The code's SHA-256, or `UNKNOWN` for versions stored before hashes were kept. */
  modelHash?: string;
  modelPrivate?: boolean;
  modelCodeHidden?: boolean;
}

export interface ModelVersionsAnswer {
  results?: { modelVersion: number }[];
}

export interface AccessRequest {
  /** `active` once approved; anything else is pending. */
  state?: string;
  project?: HubProject;
}

export interface AccessRequestsAnswer {
  results?: AccessRequest[];
  total?: number;
}

export const UNKNOWN_HASH = 'UNKNOWN';

// ---- The page's query and the hub's paths ----

export interface DetailsQuery {
  owner: string;
  name: string;
  /** Undefined when the query's version is not a number. */
  version: number | undefined;
}

export function readDetailsQuery(params: URLSearchParams): DetailsQuery {
  const text = params.get('modelVersion') ?? '';
  const version = /^\d+$/.test(text) ? Number(text) : undefined;
  return { owner: params.get('modelOwner') ?? '', name: params.get('modelName') ?? '', version };
}

/** Each name goes into a path as one segment: a "/" or "?" in it stays part of the name. */
const segment = (value: string | number) => encodeURIComponent(String(value));

export function versionDetailsPath({ owner, name, version }: { owner: string; name: string; version: number }): string {
  const query = new URLSearchParams({ modelName: name, modellerName: owner, modelVersion: String(version) });
  return `/api/models?${query}`;
}

export const versionsPath = (owner: string, name: string) => `/api/models/${segment(owner)}/${segment(name)}?limit=9999&order=asc`;

export const accessRequestsPath = (owner: string, name: string, version: number) => `/api/models/${segment(owner)}/${segment(name)}/${segment(version)}/projects`;

export const accessRequestPath = (owner: string, name: string, version: number, projectId: string) => `${accessRequestsPath(owner, name, version)}/${segment(projectId)}`;

// ---- Names ----

export const modelId = (owner: string, name: string) => `${owner}/${name}`;
export const codeFileName = (owner: string, name: string, version: number) => `Model-${owner}-${name}-v${version}.py`;
export const weightsFileName = (owner: string, name: string, version: number) => `Model-weights-${owner}-${name}-v${version}`;

// ---- Hash and weights ----

/** The hash shown: the stored one, or for `UNKNOWN` the hash of the code (once it is read). */
export async function shownCodeHash(modelHash: string | undefined, code: string | undefined): Promise<string | undefined> {
  if (modelHash !== UNKNOWN_HASH) return modelHash;
  return code === undefined ? undefined : codeHash(code);
}

/**
 * The bytes to save for fetched weights: Zstandard frames decoded one after another, anything
 * else as it came. Content that starts like Zstandard but does not decode is kept as fetched,
 * after `log` got the reason.
 */
export function weightsToSave(fetched: Uint8Array, log: (line: string) => void): Uint8Array {
  if (!isZstd(fetched)) return fetched;
  try {
    return decompressFrames(fetched);
  } catch (error) {
    log(`Failed to decompress model weights file: ${errorText(error)}`);
    return fetched;
  }
}

// ---- Access requests ----

export const isApproved = (request: AccessRequest) => request.state === 'active';

export function splitRequests(results: AccessRequest[] | undefined): { pending: AccessRequest[]; approved: AccessRequest[] } {
  const all = results ?? [];
  return { pending: all.filter((r) => !isApproved(r)), approved: all.filter(isApproved) };
}

/** The list is read again only when the hub's answer shows the state that was asked for. */
export function answerReached(answer: unknown, state: 'active' | 'rejected'): boolean {
  return typeof answer === 'object' && answer !== null && (answer as { state?: unknown }).state === state;
}

export function deleteBlockedReason(approvedProjects: number): string | undefined {
  if (approvedProjects <= 0) return undefined;
  return `This model can not be deleted because it is connected to ${approvedProjects} ${approvedProjects === 1 ? 'project' : 'projects'}`;
}

// ---- Visibility texts ----

export interface Visibility {
  privateModel: boolean;
  codeHidden: boolean;
}

/** The Model tab's notice, with whether its eye is crossed. */
export function codeNotice({ privateModel, codeHidden }: Visibility): { text: string; hidden: boolean } {
  if (codeHidden) return { text: 'The model code is only visible to you', hidden: true };
  return { text: privateModel ? 'The model code is visible to everyone who has access to this model' : 'The model code is visible to everyone', hidden: false };
}

export const discoverabilityText = (privateModel: boolean) =>
  privateModel ? 'Model is currently private and not discoverable' : 'Model is currently public and is discoverable by everyone';

/** The Settings tab's text: the notice's, but for hidden code. */
export function codeVisibilityText(visibility: Visibility): string {
  return visibility.codeHidden ? 'The model code is currently only visible to you' : codeNotice(visibility).text;
}

// ---- Editing ----

export interface EditedModel {
  modelName: string;
  code: string;
  modelDescription?: string;
  privateModel?: boolean;
  modelCodeHidden?: boolean;
}

/**
 * How an edit is saved: a new version when the code or the name changed, or a new weights file
 * was chosen (the details request cannot carry a file); otherwise the version's details
 * (description and visibility).
 */
export function editChoice(current: EditedModel, edited: EditedModel, newWeightsFile: boolean): 'new-version' | 'details' {
  return edited.code !== current.code || edited.modelName !== current.modelName || newWeightsFile ? 'new-version' : 'details';
}
