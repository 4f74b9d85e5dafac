// Which editor a template variable gets, and the number field's reading of its text.
import { isPlainObject } from '../../../../tasks/taskDefinition';
import { isArrayOfArrays, isArrayOfObjects, type TemplateVariableDefinition } from '../../../../tasks/templateVariables';

export type EditorKind =
  | 'schemaColumn'
  | 'schemaColumns'
  | 'enum'
  | 'prompt'
  | 'text'
  | 'number'
  | 'boolean'
  | 'array'
  | 'unsupportedArray'
  | 'filePath'
  | 'huggingFace'
  | 'unknown';

export const PROMPT_LABEL = 'Prompt';

export function editorKindOf(variable: TemplateVariableDefinition): EditorKind {
  const { type } = variable;
  if (isPlainObject(type)) {
    if ('schema_column_name' in type) return 'schemaColumn';
    if ('schema_column_name_array' in type) return 'schemaColumns';
    if ('file_path' in type) return 'filePath';
    const slug = (type as Record<string, unknown>).model_slug;
    if (isPlainObject(slug) && slug.provider === 'huggingface') return 'huggingFace';
    return 'unknown';
  }
  switch (type) {
    case 'string':
      if (Array.isArray(variable.enum)) return 'enum';
      return variable.label === PROMPT_LABEL ? 'prompt' : 'text';
    case 'number':
      return 'number';
    case 'boolean':
      return 'boolean';
    case 'array':
      return isArrayOfArrays(variable) || isArrayOfObjects(variable) ? 'unsupportedArray' : 'array';
    default:
      return 'unknown';
  }
}

/** How an unknown type is named in the log. */
export const typeText = (type: unknown): string => (typeof type === 'string' ? type : (JSON.stringify(type) ?? String(type)));

export const NOT_A_NUMBER = 'Please enter a number';

// Digits with an optional decimal point and fraction, after an optional minus sign.
const NUMBER_TEXT = /^-?\d+(\.\d*)?$/;

/** The number a field's text holds; an empty text holds none and is no error. */
export function readNumberText(text: string): { value?: number; error?: string } {
  const trimmed = text.trim();
  if (trimmed === '') return {};
  return NUMBER_TEXT.test(trimmed) ? { value: Number.parseFloat(trimmed) } : { error: NOT_A_NUMBER };
}
