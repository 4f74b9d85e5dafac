// Before a dataset is added: an archived dataset of the same identifier is restored, so that the
// new one takes its place instead of failing on the hub.
import { readAuth } from '../api/hooks';
import { sendHttpRequest } from '../api/request';
import { tokenAllowedFor } from '../api/urls';
import type { Fetcher } from '../api/proxiedFetch';
import type { ApiSession } from '../auth/types';

export type ArchivedCheckOutcome = 'check-failed' | 'no-existing-dataset' | 'existing-dataset-active' | 'unarchived' | 'unarchive-failed';

export type ArchivedCheck = { canCreate: true; outcome: ArchivedCheckOutcome } | { canCreate: false; outcome: ArchivedCheckOutcome; errorMessage: string };

export const UNARCHIVE_FAILED = 'An archived dataset with this name exists and could not be restored. Please try again.';

/** How the check reaches the hub: the API context's fetcher, user agent and session. */
export interface HubAccess {
  fetcher: Fetcher;
  userAgent: string;
  session: ApiSession;
}

export async function checkArchivedDatasetName(hubUrl: string, username: string, datasetIdentifier: string, access: HubAccess): Promise<ArchivedCheck> {
  const url = `${hubUrl}/api/pods/${encodeURIComponent(username)}/${encodeURIComponent(datasetIdentifier)}`;
  const send = async (method: string, body?: string) =>
    sendHttpRequest<{ state?: unknown }>({
      fetcher: access.fetcher,
      url,
      method,
      userAgent: access.userAgent,
      auth: tokenAllowedFor(url, { hubUrl, amUrl: hubUrl, smartonfhirUrl: hubUrl }) ? await readAuth(access.session) : {},
      ...(body ? { body } : {}),
    });
  let state: unknown;
  try {
    const answer = await send('GET');
    if (answer.status === 404) return { canCreate: true, outcome: 'no-existing-dataset' };
    if (!answer.ok) return { canCreate: true, outcome: 'check-failed' };
    state = answer.data?.state;
  } catch {
    return { canCreate: true, outcome: 'check-failed' };
  }
  if (state !== 'ARCHIVED') return { canCreate: true, outcome: 'existing-dataset-active' };
  try {
    const restored = await send('POST', JSON.stringify({ archive: false }));
    if (restored.ok) return { canCreate: true, outcome: 'unarchived' };
  } catch {
    // Reported below like a refusal.
  }
  return { canCreate: false, outcome: 'unarchive-failed', errorMessage: UNARCHIVE_FAILED };
}

