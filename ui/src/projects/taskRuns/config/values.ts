// The values a run is configured with: the template's variables, the values shown for an item
// (and which of them the item did not hold), and whether they are enough to run.
import { isPlainObject } from '../../../tasks/taskDefinition';
import type { RunParameters } from '../../../tasks/runParameters';
import { isTaskRunFinished } from '../../../tasks/taskRuns';
import { isArrayOfArrays, isArrayOfObjects, type TemplateDefinitions, type TemplateVariableDefinition } from '../../../tasks/templateVariables';
import type { RunItem } from '../runs';

/** The template's variables a run is configured with (the filters are not one of them). */
export function templateEntries(template: TemplateDefinitions | undefined): [string, TemplateVariableDefinition][] {
  return Object.entries(template ?? {}).filter(([name, variable]) => name !== 'task_filters' && isPlainObject(variable));
}

/** A variable's default as a value: a boolean without one is false. */
const defaultOf = (variable: TemplateVariableDefinition): unknown => (variable.default === undefined && variable.type === 'boolean' ? false : variable.default);

export interface ShownValues {
  values: Record<string, unknown>;
  /** The variables the stored values did not hold (their defaults are shown). */
  missing: string[];
}

/** The values shown: the stored value, else the variable's default (a boolean's is false). */
export function shownValuesWithMissing(template: TemplateDefinitions | undefined, stored: Record<string, unknown> | null | undefined): ShownValues {
  const values: Record<string, unknown> = {};
  const missing: string[] = [];
  for (const [name, variable] of templateEntries(template)) {
    if (stored && Object.hasOwn(stored, name) && stored[name] !== undefined) {
      values[name] = stored[name];
      continue;
    }
    missing.push(name);
    const fallback = defaultOf(variable);
    if (fallback !== undefined) values[name] = fallback;
  }
  return { values, missing };
}

export const shownValues = (template: TemplateDefinitions | undefined, stored: Record<string, unknown> | null | undefined): Record<string, unknown> =>
  shownValuesWithMissing(template, stored).values;

/** The values the template starts a draft with. */
export const defaultValues = (template: TemplateDefinitions | undefined) => shownValues(template, undefined);

const sameValue = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** Whether a draft's values are worth keeping: some value differs from its variable's default. */
export function differsFromDefaults(template: TemplateDefinitions | undefined, values: Record<string, unknown>): boolean {
  const defaults = defaultValues(template);
  return templateEntries(template).some(([name]) => !sameValue(values[name], defaults[name]));
}

export interface ItemValueSources {
  /** The local record of the item (the draft's, the in-progress run's or the run's own). */
  record?: RunParameters;
  /** This visit's edits (the draft, or a schedule being edited). */
  edits?: Record<string, unknown>;
  enablePersistTaskRunMetadata: boolean;
}

export interface ItemValues extends ShownValues {
  /** A finished run whose values cannot be found: the notice replaces the editors. */
  notFound: boolean;
}

/**
 * The values an item shows: a schedule's `taskVariables`; a hub run's `taskRunMetadata` when runs
 * keep their metadata (else, and for the local items, the local record's values).
 */
export function itemValues(template: TemplateDefinitions | undefined, item: RunItem, { record, edits, enablePersistTaskRunMetadata }: ItemValueSources): ItemValues {
  let stored: Record<string, unknown> | null | undefined;
  let notFound = false;
  if (item.kind === 'schedule') stored = item.schedule.taskVariables;
  else if (item.kind === 'run') {
    const fromMetadata = enablePersistTaskRunMetadata ? item.run.taskRunMetadata?.templateVariables : undefined;
    stored = fromMetadata ?? record?.templateVariables;
    notFound = isTaskRunFinished(item.run) && !record && !fromMetadata;
  } else stored = record?.templateVariables;
  const shown = shownValuesWithMissing(template, stored);
  // An edit stands as it is: a cleared field is no value, not the default again.
  return { values: edits ? { ...shown.values, ...edits } : shown.values, missing: shown.missing, notFound };
}

// --- the task configured test --------------------------------------------------------------

export const NOT_IN_ENUM = 'Value must be one of the allowed enum values';
export const NOT_A_MULTIPLE = 'Value must be a multiple of ';

const numberRule = (variable: TemplateVariableDefinition, key: string): number | undefined =>
  typeof variable[key] === 'number' && Number.isFinite(variable[key]) ? variable[key] : undefined;

const inEnum = (variable: TemplateVariableDefinition, value: unknown) => !Array.isArray(variable.enum) || variable.enum.some((entry) => sameValue(entry, value));

const isText = (value: unknown): value is string => typeof value === 'string';
const nonEmptyText = (value: unknown) => isText(value) && value !== '';

/** A pattern from the template; one that does not compile matches nothing. */
export function matchesPattern(pattern: unknown, value: string): boolean {
  if (typeof pattern !== 'string') return true;
  try {
    return new RegExp(pattern).test(value);
  } catch {
    return false;
  }
}

/** `value` is a whole multiple of `step`, allowing for binary fractions (0.3 of 0.1). */
function isMultipleOf(value: number, step: number): boolean {
  if (step <= 0) return true;
  const quotient = value / step;
  return Math.abs(quotient - Math.round(quotient)) <= 1e-9 * Math.max(1, Math.abs(quotient));
}

function stringProblem(variable: TemplateVariableDefinition, value: unknown): string | undefined {
  if (!isText(value)) return 'Value must be a text';
  const minLength = numberRule(variable, 'minLength') ?? 1;
  const maxLength = numberRule(variable, 'maxLength');
  if (value.length < minLength) return `Value must be at least ${minLength} characters`;
  if (maxLength !== undefined && value.length > maxLength) return `Value must be at most ${maxLength} characters`;
  if (!matchesPattern(variable.pattern, value)) return 'Value does not match the pattern';
  if (!inEnum(variable, value)) return NOT_IN_ENUM;
  return undefined;
}

function numberProblem(variable: TemplateVariableDefinition, value: unknown): string | undefined {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 'Value must be a number';
  const minimum = numberRule(variable, 'minimum');
  const maximum = numberRule(variable, 'maximum');
  const exclusiveMinimum = numberRule(variable, 'exclusiveMinimum');
  const exclusiveMaximum = numberRule(variable, 'exclusiveMaximum');
  const multipleOf = numberRule(variable, 'multipleOf');
  if (minimum !== undefined && value < minimum) return `Value must be at least ${minimum}`;
  if (maximum !== undefined && value > maximum) return `Value must be at most ${maximum}`;
  if (exclusiveMinimum !== undefined && value <= exclusiveMinimum) return `Value must be above ${exclusiveMinimum}`;
  if (exclusiveMaximum !== undefined && value >= exclusiveMaximum) return `Value must be below ${exclusiveMaximum}`;
  if (multipleOf !== undefined && !isMultipleOf(value, multipleOf)) return `${NOT_A_MULTIPLE}${multipleOf}`;
  if (!inEnum(variable, value)) return NOT_IN_ENUM;
  return undefined;
}

function arrayProblem(variable: TemplateVariableDefinition, value: unknown): string | undefined {
  if (!Array.isArray(value)) return 'Value must be a list';
  // Lists of objects are set at the project level: their entries are objects, not texts.
  const entryFits = isArrayOfObjects(variable)
    ? isPlainObject
    : isArrayOfArrays(variable)
      ? (entry: unknown) => Array.isArray(entry) && entry.every(isText)
      : isText;
  if (!value.every(entryFits)) return 'Value holds entries of the wrong type';
  const minItems = numberRule(variable, 'minItems') ?? 1;
  if (value.length < minItems) return `Value must hold at least ${minItems} entries`;
  return undefined;
}

const STRUCTURED_RULES: Record<string, (value: unknown) => boolean> = {
  model_slug: nonEmptyText,
  schema_column_name: nonEmptyText,
  schema_column_name_array: (value) => Array.isArray(value) && value.length > 0 && value.every(isText),
  file_path: nonEmptyText,
};

/** Why a variable's value cannot run, or nothing when it can. */
export function variableProblem(variable: TemplateVariableDefinition, value: unknown): string | undefined {
  const { type } = variable;
  if (isPlainObject(type)) {
    const kind = Object.keys(type).find((key) => Object.hasOwn(STRUCTURED_RULES, key));
    if (kind === undefined) return undefined;
    return STRUCTURED_RULES[kind]!(value) ? undefined : 'Value is required';
  }
  switch (type) {
    case 'string':
      return stringProblem(variable, value);
    case 'number':
      return numberProblem(variable, value);
    case 'boolean':
      return typeof value === 'boolean' ? undefined : 'Value must be true or false';
    case 'array':
      return arrayProblem(variable, value);
    default:
      return undefined;
  }
}

/** True when every variable's value passes its rule (and when there are no variables). */
export function isTaskConfigured(template: TemplateDefinitions | undefined, values: Record<string, unknown>): boolean {
  return templateEntries(template).every(([name, variable]) => variableProblem(variable, values[name]) === undefined);
}
