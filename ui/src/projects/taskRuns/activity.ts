// The task activity's headings and direction words.
import type { TaskEvent } from '../useProject';

export const TASK_EVENT_LABELS: Record<string, string> = {
  POD_ROLE_REQUEST_CREATED_EVENT: 'Access request',
  POD_ROLE_ASSIGNED_EVENT: 'Role assignment',
  POD_ROLE_GRANTED: 'Role granted',
  ALGORITHM_EXCHANGE: 'Algorithm exchange',
  JOB_REQUEST: 'Task requested',
  JOB_ACCEPT: 'Task accepted',
  JOB_REJECT: 'Task rejected',
  TRAINING_UPDATE: 'Training update',
  TRAINING_COMPLETE: 'Training complete',
  EVALUATION_RESULTS: 'Evaluation results sent',
  SECURE_SHARE: 'Secure share',
  MODEL_PARAMETERS: 'Model parameters',
  TRAINING_ABORT: 'Training abort',
  LARGE_OBJECT_STORAGE_REQUEST: 'Large message transfer initiated',
  KEY_EXCHANGE: 'Key exchange',
  POD_DATA: 'Pod data',
  SAML_REQUEST: 'Authentication request (SAML)',
  SAML_RESPONSE: 'Authentication response (SAML)',
  LOG_MESSAGE: 'Log message',
  TRAINING_METRICS: 'Training metrics',
  TASK_COMPLETE: 'Task complete',
  TASK_START: 'Task started',
  PREPARING_DATA: 'Preparing data',
  CONFIGURING_TASK: 'Configuring task',
  PREPARING_DATA_BATCHES: 'Preparing data batches',
  OIDC_CHALLENGE: 'Authentication request (OIDC)',
  OIDC_AFC_PKCE_RESPONSE: 'Authentication response (Auth Code)',
  OIDC_DEVICE_CODE_RESPONSE: 'Authentication response (Device Code)',
  TASK_ABORT: 'Task aborted',
  TASK_CANCEL: 'Task cancelled',
  TASK_CONFIG: 'Task config',
  PROJECT_USER_REMOVED: 'User removed',
  PROJECT_CREATED: 'Project created',
  PROJECT_INVITATION_CREATED_RECIPIENT_NOT_REGISTERED: 'User invited',
  PROJECT_ARCHIVED: 'Project archived',
  PROJECT_RESTORED: 'Project restored',
  PROJECT_INVITATION_REVOKED_BY_EMAIL: 'Project invitation revoked',
  USER_DECLINED_INVITATION: 'Project invitation declined',
  PROJECT_INVITATION_CREATED: 'User invited',
  USER_LEFT_PROJECT: 'User left project',
  USER_JOINED_PROJECT: 'User joined project',
};

export const DIRECTION_WORDS: Record<string, string> = { to_pod: 'sent to', from_pod: 'from', to_ms: 'actioned by' };

export const EVENTS_SHOWN_LIMIT = 100;

/** The heading of an event: its type's label, and ": " with its notification message when that is text. */
export function eventHeading(event: TaskEvent): string {
  const label = (event.type && TASK_EVENT_LABELS[event.type]) ?? event.type ?? '';
  const message = event.metadata?.taskNotificationMessage;
  return typeof message === 'string' ? `${label}: ${message}` : label;
}

/** The events newest first; folded, only the last two entries of the timeline with a count of the others. */
export function timelineEntries<T>(events: readonly T[] | undefined, expanded: boolean): { shown: T[]; hidden: number } {
  const reversed = [...(events ?? [])].reverse();
  if (expanded || reversed.length <= 2) return { shown: reversed, hidden: 0 };
  return { shown: reversed.slice(-2), hidden: reversed.length - 2 };
}
