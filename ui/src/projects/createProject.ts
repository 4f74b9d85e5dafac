// Creating a project: the task-template search, the template's model variable, the Hugging Face
// model search and the body the create page posts. Pure: no React.
import { format, isSameDay, isValid, parseISO, subDays } from 'date-fns';
import { isPlainObject, type TaskDefinition } from '../tasks/taskDefinition';
import { DATE } from '../util/dates';
import { PLATFORM_ACCOUNT } from './projects';

export interface TaskTemplate {
  id: string;
  title?: string;
  description?: string;
  type?: string;
  template?: TaskDefinition;
  tags?: string[];
  version?: string | number;
  ownerUsername?: string;
  slug?: string;
  models?: unknown[];
}

/** GET `/api/task-templates`: the user's and the platform's templates; `type` is always sent. */
export function taskTemplatesPath(username: string, searchUsernames: unknown, types: readonly string[], title: string): string {
  const others = typeof searchUsernames === 'string' && searchUsernames ? searchUsernames : PLATFORM_ACCOUNT;
  const query = new URLSearchParams({ username: `${username},${others}`, type: types.join(',') });
  if (title) query.set('title', title);
  return `/api/task-templates?${query.toString()}`;
}

export interface ModelVariable {
  name: string;
  provider?: string;
  pipeline_tag?: string;
  label?: string;
  author?: string;
  library: string;
}

/** The first template variable whose type is a model slug. */
export function modelVariableOf(definition: TaskDefinition | undefined): ModelVariable | undefined {
  const variables = isPlainObject(definition?.template) ? definition.template : undefined;
  if (!variables) return undefined;
  for (const [name, variable] of Object.entries(variables)) {
    if (!isPlainObject(variable) || !isPlainObject(variable.type) || !isPlainObject(variable.type.model_slug)) continue;
    const slug = variable.type.model_slug;
    const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
    return {
      name,
      provider: text(slug.provider),
      pipeline_tag: text(slug.pipeline_tag),
      label: text(variable.label),
      author: text(slug.author),
      library: text(slug.library) ?? 'transformers',
    };
  }
  return undefined;
}

export const isHuggingFace = (variable: ModelVariable | undefined) => variable?.provider?.toLowerCase() === 'huggingface';

/** The Hugging Face listing's query: its parameters in this order, empty ones left out. */
export function huggingFaceModelsPath(base: string, args: { library?: string; pipeline_tag?: string; search?: string; author?: string }): string {
  const pairs: [string, string | undefined][] = [
    ['library', args.library],
    ['pipeline_tag', args.pipeline_tag],
    ['limit', '10'],
    ['sort', 'likes'],
    ['direction', '-1'],
    ['search', args.search],
    ['full', 'true'],
    ['author', args.author],
  ];
  const query = pairs
    .filter(([, value]) => value !== undefined && value !== '')
    .map(([key, value]) => `${key}=${encodeURIComponent(value!)}`)
    .join('&');
  return `${base}/api/models?${query}`;
}

export interface ModelChoice {
  required: boolean;
  selectedModelId?: string;
  /** The user allowed choosing the model after creating the project. */
  modelDefault: boolean;
  modelSlugVariable?: string;
}

export type CreatePlan = { post: Record<string, unknown> } | { failure: 'template-unreadable' };

/**
 * What the create page posts. With a chosen model for a template's model variable, the template
 * is read first and the model travels as that variable's value; a template that cannot be read
 * (or has no definition) posts nothing and is reported.
 */
export async function planCreate(values: Record<string, unknown>, choice: ModelChoice | undefined, readTemplate: (id: string) => Promise<TaskTemplate | undefined>): Promise<CreatePlan> {
  const templateId = typeof values.taskTemplateId === 'string' ? values.taskTemplateId : '';
  if (!templateId || !choice?.modelSlugVariable || !choice.selectedModelId) return { post: values };
  const template = await readTemplate(templateId);
  if (!template?.template) return { failure: 'template-unreadable' };
  return {
    post: {
      ...values,
      templateVariables: { [choice.modelSlugVariable]: { value: choice.selectedModelId, mode: choice.modelDefault ? 'default' : 'fixed' } },
    },
  };
}

/** "Updated Today", "Updated Yesterday" or "Updated 3 Dec" of a Hugging Face model. */
export function updatedLabel(lastModified: string | undefined, now: Date = new Date()): string | undefined {
  if (!lastModified) return undefined;
  const date = parseISO(lastModified);
  if (!isValid(date)) return undefined;
  if (isSameDay(date, now)) return 'Updated Today';
  if (isSameDay(date, subDays(now, 1))) return 'Updated Yesterday';
  return `Updated ${format(date, DATE)}`;
}

const COMPACT = new Intl.NumberFormat('en', { notation: 'compact', maximumFractionDigits: 1 });
export const compactNumber = (value: number | undefined) => (typeof value === 'number' ? COMPACT.format(value) : undefined);

export const huggingFaceModelPage = (base: string, id: string) => `${base}/${id.split('/').map(encodeURIComponent).join('/')}`;
