// The project's task parameters: the rows of the definition's template variables that a run
// can set, their shown defaults, and the body that saves new defaults. Pure: no React.
import { isPlainObject, type TaskDefinition } from '../../tasks/taskDefinition';
import type { TemplateVariableDefinition } from '../../tasks/templateVariables';

export type ParameterType = 'string' | 'number' | 'boolean' | 'array';
export type ParameterValue = string | number | boolean | unknown[] | undefined;

export interface ParameterRow {
  key: string;
  parameter: string;
  configurableBy: 'All collaborators';
  optional: boolean;
  type: ParameterType;
  /** None is `undefined`. */
  value: ParameterValue;
}

const SIMPLE_TYPES: readonly string[] = ['string', 'number', 'boolean'];

/** Plain values and lists of plain values; lists of lists or objects and structured types are not listed. */
export function isEligibleVariable(variable: TemplateVariableDefinition): boolean {
  if (typeof variable.type !== 'string') return false;
  if (SIMPLE_TYPES.includes(variable.type)) return true;
  if (variable.type !== 'array') return false;
  const items = variable.items?.type;
  return items !== 'array' && items !== 'object';
}

export function initialValue(variable: TemplateVariableDefinition): ParameterValue {
  const given = variable.default;
  switch (variable.type) {
    case 'string':
      return typeof given === 'string' && given !== '' ? given : undefined;
    case 'number':
      return typeof given === 'number' && Number.isFinite(given) ? given : undefined;
    case 'boolean':
      return typeof given === 'boolean' ? given : undefined;
    case 'array':
      return Array.isArray(given) ? given : undefined;
    default:
      return undefined;
  }
}

export const isOptional = (variable: TemplateVariableDefinition) => Object.hasOwn(variable, 'default') || variable.minItems === 0;

/** One row per eligible variable of the definition's `template`, in its order. */
export function parameterRows(definition: TaskDefinition | null | undefined): ParameterRow[] {
  const template = isPlainObject(definition) && isPlainObject(definition.template) ? definition.template : undefined;
  if (!template) return [];
  const rows: ParameterRow[] = [];
  for (const [key, raw] of Object.entries(template)) {
    if (!isPlainObject(raw)) continue;
    const variable = raw as TemplateVariableDefinition;
    if (!isEligibleVariable(variable)) continue;
    rows.push({
      key,
      parameter: typeof variable.label === 'string' && variable.label !== '' ? variable.label : key,
      configurableBy: 'All collaborators',
      optional: isOptional(variable),
      type: variable.type as ParameterType,
      value: initialValue(variable),
    });
  }
  return rows;
}

export const isEmptyValue = (value: ParameterValue) => value === undefined || value === '' || (Array.isArray(value) && value.length === 0);

export interface DefaultEntry {
  value?: unknown;
  mode: 'default';
}

/**
 * The PUT body: every row's key to its default. An optional row left empty sends [] (a list) or
 * null; a required row without a value sends only the mode.
 */
export function taskDefinitionsBody(rows: readonly ParameterRow[]): Record<string, DefaultEntry> {
  const body: Record<string, DefaultEntry> = {};
  for (const row of rows) {
    if (row.optional && isEmptyValue(row.value)) body[row.key] = { value: row.type === 'array' ? [] : null, mode: 'default' };
    else if (row.value === undefined) body[row.key] = { mode: 'default' };
    else body[row.key] = { value: row.value, mode: 'default' };
  }
  return body;
}

/** "Default value" outside editing. */
export function defaultValueText(row: Pick<ParameterRow, 'value'>): string {
  const { value } = row;
  if (isEmptyValue(value)) return 'No default value';
  if (typeof value === 'boolean') return value ? 'True' : 'False';
  if (Array.isArray(value)) return value.map((item) => (typeof item === 'string' ? item : JSON.stringify(item))).join(', ');
  return String(value);
}

/** The `warnings` of the hub's answer that are texts. */
export function warningsOf(answer: unknown): string[] {
  const warnings = isPlainObject(answer) ? answer.warnings : undefined;
  return Array.isArray(warnings) ? warnings.filter((warning): warning is string => typeof warning === 'string' && warning !== '') : [];
}

/** A number field's text as a value: none when empty or not a number. */
export function numberFromText(text: string): number | undefined {
  if (text.trim() === '') return undefined;
  const value = Number(text);
  return Number.isFinite(value) ? value : undefined;
}

export const SAVE_ERROR_PREFIX = 'An unexpected error occurred while saving parameters: ';
export const SAVE_FAILED_ALERT = 'Failed to save parameters. Please try again.';
export const COLLABORATORS_REASON = 'Task parameters cannot be modified while the project has collaborators.';

/** "Configure" is off while collaborators take part, unless the flag allows changing the task. */
export const configureDisabled = (hasCollaborators: boolean, allowChangingTaskForActiveProjects: boolean) => hasCollaborators && !allowChangingTaskForActiveProjects;
