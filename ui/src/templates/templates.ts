// Task templates: the list's query, the slug and download name, the tags, and what saving an
// edited template sends. Plain rules without React.
import { isTaskTypeValue } from '../tasks/taskTypes';
import { PLATFORM_ACCOUNT } from '../projects/projects';

export const TEMPLATES_PAGE_SIZE = 8;

export const TASK_TAGS = ['Prediction', 'Training', 'Evaluation', 'Querying', 'Comparison', 'File Selection', 'Ophthalmology'] as const;

export interface ListedTemplate {
  id: string;
  title?: string;
  description?: string;
  ownerUsername?: string;
  slug?: string;
  version?: number | string;
  type?: string;
}

export interface TemplateListAnswer {
  results?: ListedTemplate[];
  total?: number;
}

export interface TemplateFilters {
  page: number;
  search: string;
  types: string[];
}

export const initialTemplateFilters = (): TemplateFilters => ({ page: 1, search: '', types: [] });

/** A new search starts again from the first page and clears the types. */
export const withTemplateSearch = (_filters: TemplateFilters, search: string): TemplateFilters => ({ page: 1, search, types: [] });
export const withTemplateTypes = (filters: TemplateFilters, types: string[]): TemplateFilters => ({ ...filters, page: 1, types });
export const templateFiltersActive = (filters: TemplateFilters): boolean => filters.search !== '' || filters.types.length > 0;

/** GET /api/task-templates with offset, limit, title (when set), username, type (when set). */
export function templateListPath(filters: TemplateFilters, username: string): string {
  const query = new URLSearchParams();
  query.set('offset', String((filters.page - 1) * TEMPLATES_PAGE_SIZE));
  query.set('limit', String(TEMPLATES_PAGE_SIZE));
  if (filters.search) query.set('title', filters.search);
  query.set('username', `${username},${PLATFORM_ACCOUNT}`);
  if (filters.types.length) query.set('type', filters.types.join(','));
  return `/api/task-templates?${query}`;
}

export const templateHref = (id: string) => `/tasks/${encodeURIComponent(id)}`;

export function countText(total: number | undefined): string {
  if (total === undefined) return '';
  if (total <= 0) return 'No tasks';
  return `${total} ${total === 1 ? 'task' : 'tasks'}`;
}

/** The title lower-cased, decomposed, kept to a-z, 0-9 and blanks, each run of blanks one "-". */
export function templateSlug(title: string): string {
  return title
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[^a-z0-9\s]/g, '')
    .trim()
    .replace(/\s+/g, '-');
}

/** "<user>-<slug or task-template>-v<version>.yaml", each part only when known. */
export function templateFileName(username: string | undefined, slug: string | undefined, version: number | string | undefined): string {
  return `${username ? `${username}-` : ''}${slug || 'task-template'}${version !== undefined && version !== null && version !== '' ? `-v${version}` : ''}.yaml`;
}

/** Each path segment encoded on its own, so a name cannot change the request. */
export const templatePath = (owner: string, slug: string) => `/api/task-templates/${encodeURIComponent(owner)}/${encodeURIComponent(slug)}`;
export const templateByIdPath = (id: string) => `/api/task-templates/${encodeURIComponent(id)}`;

export const isTemplateObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object' && !Array.isArray(value);

export interface TemplateContent {
  title: string;
  description: string;
  type: string;
  template: unknown;
}

export type EditDecision = { kind: 'nothing' } | { kind: 'tags'; tags: string[] } | { kind: 'version'; body: TemplateContent & { tags: string[] } } | { kind: 'invalid-type' };

/** What saving an edit sends: nothing, the tags alone, or a new version. */
export function editDecision(stored: TemplateContent & { tags?: string[] | null }, form: TemplateContent & { tags: string[] }): EditDecision {
  if (!isTaskTypeValue(form.type)) return { kind: 'invalid-type' };
  const tagsChanged = JSON.stringify(stored.tags ?? []) !== JSON.stringify(form.tags);
  const content = (c: TemplateContent) => JSON.stringify({ title: c.title, description: c.description, type: c.type, template: c.template });
  const contentSame = content(stored) === content(form);
  if (contentSame && !tagsChanged) return { kind: 'nothing' };
  if (contentSame) return { kind: 'tags', tags: form.tags };
  return { kind: 'version', body: { title: form.title, description: form.description, type: form.type, template: form.template ?? {}, tags: form.tags } };
}

export interface TemplateFormValues {
  title: string;
  type: string;
  tags: string[];
  description: string;
  templateText: string;
}

export type TemplateFormErrors = Partial<Record<keyof TemplateFormValues, string>>;

export function templateFormErrors(values: TemplateFormValues): TemplateFormErrors {
  const errors: TemplateFormErrors = {};
  if (!values.title.trim()) errors.title = 'Please enter a task name';
  if (!values.description.trim()) errors.description = 'Please enter a task description';
  if (!values.type) errors.type = 'Please select a task type';
  if (!values.templateText.trim()) errors.templateText = 'Please paste or upload a task template (YAML)';
  if (values.tags.length === 0) errors.tags = 'Please select at least one tag';
  return errors;
}

export const INVALID_YAML = 'Invalid YAML. Please fix the template and try again.';
