// What the model cards and the task summary show and link to. Pure: no React.
import { ProjectRole } from '../projects';
import type { ModelUsed } from '../useProject';
import { huggingFaceModelPage } from '../createProject';

export type AccessChip = { label: 'Pending approval'; colour: 'yellow' } | { label: 'Usage denied'; colour: 'pink' } | { label: 'Model unavailable'; colour: 'grey' };

/**
 * The access chip of a model the user may not simply use: none while access is active or its
 * state is not known.
 */
export function accessChip(accessState: string | undefined, ownerName: string | undefined): AccessChip | undefined {
  if (accessState === undefined || accessState === 'active') return undefined;
  if (accessState === 'requested') return { label: 'Pending approval', colour: 'yellow' };
  if (accessState === 'rejected' && ownerName) return { label: 'Usage denied', colour: 'pink' };
  return { label: 'Model unavailable', colour: 'grey' };
}

/** A hub page as an absolute address; an address that is already absolute stays as it is. */
export function absoluteOnHub(link: string, hubUrl: string): string {
  if (/^https?:\/\//i.test(link)) return link;
  return `${hubUrl.replace(/\/$/, '')}${link.startsWith('/') ? '' : '/'}${link}`;
}

export type TaskTarget = { kind: 'internal'; to: string } | { kind: 'external'; href: string };

/** Where the task's name leads: the project's Task tab here, else the task's hub page outside. */
export function taskSummaryTarget({ enableProjectTasks, projectId, link, hubUrl }: { enableProjectTasks: boolean; projectId?: string; link?: string; hubUrl: string }): TaskTarget | undefined {
  if (enableProjectTasks && projectId) return { kind: 'internal', to: `/projects/${encodeURIComponent(projectId)}?selectedTab=task` };
  return link ? { kind: 'external', href: absoluteOnHub(link, hubUrl) } : undefined;
}

const MEMBER_ROLES: readonly string[] = [ProjectRole.Joined, ProjectRole.DataScientist];

/**
 * A platform model's hub page, with the project added when the user takes part in it or the
 * model is active; a private model of someone else links only then.
 */
export function platformModelLink(model: ModelUsed, { projectId, role, username }: { projectId?: string; role?: string; username?: string }): string | undefined {
  if (!model.ownerName || !model.name) return undefined;
  const withProject = projectId !== undefined && projectId !== '' && ((role !== undefined && MEMBER_ROLES.includes(role)) || model.status === 'active');
  const foreignPrivate = model.isPrivate === true && model.ownerName !== username;
  if (foreignPrivate && !withProject) return undefined;
  const page = `/${encodeURIComponent(model.ownerName)}/models/${encodeURIComponent(model.name)}/${encodeURIComponent(String(model.version ?? ''))}`;
  return withProject ? `${page}?projectId=${encodeURIComponent(projectId)}` : page;
}

/** A Hugging Face model's page; other fixed models have none. */
export function fixedModelLink(modelId: unknown, modelType: string | undefined, huggingFaceUrl: string): string | undefined {
  if (modelType !== 'HuggingFace' || typeof modelId !== 'string' || modelId === '') return undefined;
  return huggingFaceModelPage(huggingFaceUrl, modelId);
}

/** The file name of a sample dataset's address, or "Sample dataset". */
export function sampleDatasetName(address: string | undefined): string {
  if (!address) return 'Sample dataset';
  try {
    const last = new URL(address).pathname.split('/').filter(Boolean).pop();
    return last ? decodeURIComponent(last) : 'Sample dataset';
  } catch {
    return 'Sample dataset';
  }
}
