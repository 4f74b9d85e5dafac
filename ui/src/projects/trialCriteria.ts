// Trial eligibility criteria: the CSV a project owner uploads (a `type` and a `description`
// column), the editor's rows, and the task parameters a criterion can be mapped to. Pure: no React.
import Papa from 'papaparse';
import { isPlainObject, type TaskDefinition } from '../tasks/taskDefinition';
import type { EligibilityCriterion } from './projectForm';

export const CRITERIA_TYPES = ['inclusion', 'exclusion'] as const;
export type CriterionType = (typeof CRITERIA_TYPES)[number];
export const REQUIRED_COLUMNS = ['type', 'description'] as const;

/** One row of the editor: a criterion with the parameter names chosen so far ("" = not chosen). */
export interface TrialCriteriaRow {
  type: CriterionType;
  description: string;
  parameterNames: string[];
}

export class TrialCriteriaError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TrialCriteriaError';
  }
}

export const NO_DATA_ROWS = 'CSV must have a header row and at least one data row.';
export const READ_FAILED = 'Failed to read file.';
export const UNKNOWN_ERROR = 'Unknown error';

const quoted = (text: string) => `"${text}"`;

/**
 * The rows of a criteria CSV (header row, empty lines skipped), each with one empty parameter.
 * Throws `TrialCriteriaError` with the message the editor shows.
 */
export function parseTrialCriteriaCsv(text: string): TrialCriteriaRow[] {
  const parsed = Papa.parse<Record<string, string | undefined>>(text, { header: true, skipEmptyLines: true });
  // Header names are read trimmed ("type, description" names both columns).
  const raw = parsed.meta.fields ?? [];
  const headers = raw.map((name) => name.trim()).filter((name) => name !== '');
  const column = (record: Record<string, string | undefined>, name: string) => record[raw.find((field) => field.trim() === name) ?? name];
  if (headers.length === 0 || parsed.data.length === 0) throw new TrialCriteriaError(NO_DATA_ROWS);
  const missing = REQUIRED_COLUMNS.filter((column) => !headers.includes(column));
  if (missing.length) {
    throw new TrialCriteriaError(`CSV is missing required columns: ${missing.map(quoted).join(', ')}. Found: ${headers.join(', ')}`);
  }
  return parsed.data.map((record) => {
    const given = column(record, 'type') ?? '';
    const type = given.trim().toLowerCase();
    if (!(CRITERIA_TYPES as readonly string[]).includes(type)) {
      throw new TrialCriteriaError(`${quoted('type')} column found value ${quoted(given)} that isn't one of: ${CRITERIA_TYPES.join('/')}.`);
    }
    return { type: type as CriterionType, description: column(record, 'description') ?? '', parameterNames: [''] };
  });
}

/** The message of a failed upload: ours as they stand, a read failure, else "Unknown error". */
export function uploadErrorMessage(error: unknown): string {
  if (error instanceof TrialCriteriaError) return error.message;
  if (error instanceof DOMException || (error instanceof Error && error.name === 'NotReadableError')) return READ_FAILED;
  return UNKNOWN_ERROR;
}

/** The editor's rows of stored criteria: a criterion without parameters gets one empty choice. */
export function rowsOfCriteria(criteria: readonly EligibilityCriterion[]): TrialCriteriaRow[] {
  return criteria.map((criterion) => ({
    type: criterion.type,
    description: criterion.description,
    parameterNames: criterion.eligibilityCriteriaTaskArgumentRefs?.length ? [...criterion.eligibilityCriteriaTaskArgumentRefs] : [''],
  }));
}

/** What the form stores: the rows as criteria, parameters not chosen left out. */
export function criteriaOfRows(rows: readonly TrialCriteriaRow[]): EligibilityCriterion[] {
  return rows.map((row) => ({
    type: row.type,
    description: row.description,
    eligibilityCriteriaTaskArgumentRefs: row.parameterNames.filter((name) => name !== ''),
  }));
}

export interface ParameterOption {
  value: string;
  label: string;
}

// The first variable reference of a text, its name trimmed as the substitution reads it.
const FIRST_REFERENCE = /\{\{([ \tA-Za-z0-9_-]+)\}\}/;

function workerSteps(definition: TaskDefinition | undefined): unknown[] {
  const worker = isPlainObject(definition?.worker) ? definition.worker : undefined;
  if (!worker) return [];
  return ['background', 'interactive'].flatMap((part) => {
    const steps = isPlainObject(worker[part]) ? worker[part].steps : undefined;
    return Array.isArray(steps) ? steps : [];
  });
}

/**
 * The parameters a criterion can name: the template variables referenced by the config of the
 * definition's first "criteria_matching" step, labelled by the variable's label (else the config
 * entry's key); names the rows already use that are not among them are kept, labelled by name.
 */
export function parameterOptions(definition: TaskDefinition | undefined, usedNames: readonly string[] = []): ParameterOption[] {
  const options: ParameterOption[] = [];
  const step = workerSteps(definition).find((entry) => isPlainObject(entry) && entry.task === 'criteria_matching');
  const stepName = isPlainObject(step) && typeof step.name === 'string' ? step.name : undefined;
  const config = stepName !== undefined && isPlainObject(definition?.config) ? definition.config[stepName] : undefined;
  const variables = isPlainObject(definition?.template) ? definition.template : {};
  if (isPlainObject(config)) {
    for (const [key, value] of Object.entries(config)) {
      const match = typeof value === 'string' ? FIRST_REFERENCE.exec(value) : null;
      if (!match) continue;
      const name = match[1]!.trim();
      if (name === '') continue;
      if (options.some((option) => option.value === name)) continue;
      const variable = variables[name];
      const label = isPlainObject(variable) && typeof variable.label === 'string' && variable.label ? variable.label : key;
      options.push({ value: name, label });
    }
  }
  for (const name of usedNames) {
    if (name !== '' && !options.some((option) => option.value === name)) options.push({ value: name, label: name });
  }
  return options;
}
