// The checks of a data source form and the dataset inputs a valid form gives. Pure: the wizard's
// form engine runs them on every change.
import { allFields, findDatasourceType, type DatasourceType } from './catalogue';
import { identifierProblem } from './identifier';
import type { DatasetInputs } from './buildEntry';
import type { FieldDefinition } from './fields';

export type FormValues = Record<string, unknown>;
export type FieldErrors = Record<string, string>;

export interface FormCheckOptions {
  /** The local pod's name; left out for a remote run. */
  podName?: string | null;
  username?: string | null;
  /** The selected tab of a tabbed type. */
  tabId?: string;
  /** Password fields may stay empty (remote runs). */
  secretFieldsOptional?: boolean;
  /** Paths are typed: a path field is named by its typed label. */
  useHostPathTextInput?: boolean;
}

export const THIS_FIELD = 'This field';
export const NAME_MIN_LENGTH = 3;

const isUnset = (value: unknown) => value === undefined || value === null || (typeof value === 'string' && value.trim() === '');

const labelOf = (field: FieldDefinition, typed: boolean) => (typed && field.hostPathProps ? field.hostPathProps.label : field.label) || THIS_FIELD;

/** The fields the form checks: the type's fields and its advanced fields, each with its tab. */
function checkedFields(type: DatasourceType): { field: FieldDefinition; tabId?: string }[] {
  const advancedTab = type.form.advancedFields?.tabId;
  return [
    ...type.form.fields.map((field) => ({ field, tabId: field.tabId })),
    ...(type.form.advancedFields?.fields ?? []).map((field) => ({ field, tabId: field.tabId ?? advancedTab })),
  ];
}

function nameError(name: unknown, options: FormCheckOptions): string | undefined {
  if (isUnset(name)) return `${THIS_FIELD} is required`;
  const text = String(name);
  if (text.length < NAME_MIN_LENGTH) return `${THIS_FIELD} must be at least ${NAME_MIN_LENGTH} characters`;
  return identifierProblem({ podName: options.podName, name: text, username: options.username });
}

/** Every error of the form, by field id (`name` for the dataset name). */
export function validateDatasetForm(typeKey: string | undefined, values: FormValues, options: FormCheckOptions = {}): FieldErrors {
  const errors: FieldErrors = {};
  const name = nameError(values.name, options);
  if (name) errors.name = name;
  const type = findDatasourceType(typeKey);
  if (!type) return errors;
  const typed = options.useHostPathTextInput ?? false;
  const inTab = (tabId?: string) => !options.tabId || !tabId || tabId === options.tabId;
  const checked = checkedFields(type).filter(({ tabId }) => inTab(tabId));
  for (const { field } of checked) {
    const value = values[field.id];
    const optional = field.component === 'password' && options.secretFieldsOptional;
    if (field.required && !optional && isUnset(value)) {
      errors[field.id] = `${labelOf(field, typed)} is required`;
      continue;
    }
    if (field.minLength !== undefined && typeof value === 'string' && value !== '' && value.length < field.minLength) {
      errors[field.id] = `${labelOf(field, typed)} must be at least ${field.minLength} characters`;
      continue;
    }
    const problem = field.checkValue?.(value);
    if (problem) errors[field.id] = problem;
  }
  // Ranges compare the values as they are stored, both ends parsed alike.
  for (const { field } of checked) {
    const range = field.rangeProps;
    if (!range || range.start !== field.id || errors[range.start] || errors[range.end]) continue;
    const start = range.parse(values[range.start]);
    const end = range.parse(values[range.end]);
    if (start !== undefined && end !== undefined && start > end) {
      errors[range.start] = range.message('min');
      errors[range.end] = range.message('max');
    }
  }
  return errors;
}

/**
 * The dataset inputs of a form: only fields with a value ("" and unset left out), each field
 * with a value parser holding the parsed value (a number parsing to nothing is left out too;
 * the form's check has reported it).
 */
export function datasetInputsFromForm(typeKey: string, values: FormValues): DatasetInputs {
  const type = findDatasourceType(typeKey);
  const selectedProperties: DatasetInputs['selectedProperties'] = {};
  for (const field of type ? allFields(type) : []) {
    const raw = values[field.id];
    if (raw === undefined || raw === null || raw === '') continue;
    const value = field.parseValue ? field.parseValue(raw) : raw;
    if (value === undefined || value === null || value === '') continue;
    selectedProperties[field.id] = { value };
  }
  return {
    name: typeof values.name === 'string' ? values.name : '',
    description: typeof values.description === 'string' ? values.description : '',
    selectedProperties,
    selectedDataset: { id: typeKey },
    enabled: true,
  };
}
