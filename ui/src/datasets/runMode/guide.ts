// The API key of a remote dataset's compute cluster and the guide that shows it. One key is made
// per cluster: going back to the form and submitting again for the same cluster shows the key
// already made; another cluster gets a key of its own.
import type { HubRequest } from '../../pods/hubApi';
import { appLog, errorText } from '../../telemetry/logger';
import type { DatasetInputs } from '../buildEntry';
import { NO_SECRETS, type ApiKey, type SecretEnvVars } from './command';

export const API_KEY_PATH = '/api/api-key';

export type ApiKeyError = 'INTERNAL_ERROR' | 'UNKNOWN_ERROR';
export type ApiKeyResult = { success: true; apiKey: ApiKey } | { success: false; error: ApiKeyError };

export const API_KEY_MESSAGES: Readonly<Record<ApiKeyError, string>> = {
  INTERNAL_ERROR: 'An internal error occurred while creating an API key. Please try again.',
  UNKNOWN_ERROR: 'Failed to create API key. Please try again.',
};

const isText = (value: unknown): value is string => typeof value === 'string' && value !== '';

/** POST /api/api-key {computeClusterId}: a 2xx answer holding both texts gives the key. */
export async function createComputeClusterApiKey(request: HubRequest, computeClusterId: string): Promise<ApiKeyResult> {
  try {
    const answer = await request('POST', API_KEY_PATH, { computeClusterId });
    if (answer.status >= 500) return { success: false, error: 'INTERNAL_ERROR' };
    const data = answer.data as Partial<ApiKey> | null;
    if (answer.ok && data && isText(data.accessKeyID) && isText(data.accessKey)) return { success: true, apiKey: { accessKeyID: data.accessKeyID, accessKey: data.accessKey } };
    return { success: false, error: 'UNKNOWN_ERROR' };
  } catch (error) {
    appLog.error(`Error creating compute cluster API key: ${errorText(error)}`);
    return { success: false, error: 'UNKNOWN_ERROR' };
  }
}

export interface GuideState {
  showGuide: boolean;
  submittedFormData?: DatasetInputs;
  generatedApiKey?: ApiKey;
  /** The cluster the key was made for. */
  keyClusterId?: string;
  secretEnvVars: SecretEnvVars;
}

export const INITIAL_GUIDE: GuideState = { showGuide: false, secretEnvVars: NO_SECRETS };

export type GuidePreparation = { success: true; state: GuideState } | { success: false; errorMessage: string };

/** Makes a key unless one was made for this cluster, then shows the guide with the inputs. */
export async function prepareGuide(
  state: GuideState,
  args: { inputs: DatasetInputs; clusterId: string; createKey: (clusterId: string) => Promise<ApiKeyResult>; secretEnvVars: SecretEnvVars },
): Promise<GuidePreparation> {
  let { generatedApiKey, keyClusterId } = state;
  if (!generatedApiKey || keyClusterId !== args.clusterId) {
    const made = await args.createKey(args.clusterId);
    if (!made.success) return { success: false, errorMessage: API_KEY_MESSAGES[made.error] };
    generatedApiKey = made.apiKey;
    keyClusterId = args.clusterId;
  }
  return { success: true, state: { showGuide: true, submittedFormData: args.inputs, generatedApiKey, keyClusterId, secretEnvVars: args.secretEnvVars } };
}

/** Back to the form: the key and the inputs stay. */
export const returnToConfigPage = (state: GuideState): GuideState => ({ ...state, showGuide: false });
