// Dataset connection analytics: server-side track events, sent without the user's proxy and
// never waited for by the dataset operations.
import { directFetch, type Fetcher } from '../api/proxiedFetch';
import { logger } from '../telemetry/logger';

export type DatasetConnectionEvent = 'Dataset Connection In Progress' | 'Dataset Connection Success' | 'Dataset Connection Error';

export interface HeapSettings {
  trackUrl?: string;
  appId?: string;
}

export interface DatasetEventInput {
  event: DatasetConnectionEvent;
  username?: string;
  dataset?: { datasetName?: string; type?: string };
  errorMessage?: string;
  projectId?: string;
}

export async function sendDatasetConnectionEvent(
  settings: HeapSettings,
  { event, username, dataset, errorMessage, projectId }: DatasetEventInput,
  { fetcher = directFetch, now = () => new Date() }: { fetcher?: Fetcher; now?: () => Date } = {},
): Promise<void> {
  if (!username) {
    logger.error('Username required when sending event to Heap');
    return;
  }
  if (!settings.trackUrl) return;
  const body = {
    app_id: settings.appId ?? '',
    identity: username,
    event,
    properties: {
      dataset_name: dataset?.datasetName || 'Unknown dataset name.',
      type: dataset?.type || 'Unknown dataset type.',
      error_message: errorMessage,
      project_id: projectId,
    },
    timestamp: now().toISOString(),
  };
  try {
    const response = await fetcher(settings.trackUrl, {
      method: 'POST',
      headers: { Accept: 'application/json', 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (response.status !== 200) logger.warn(`Heap '${event}' event returned non-200 response`, { body: await response.text() });
  } catch (error) {
    logger.error('Error sending event to Heap', undefined, error);
  }
}
