// The options of a schema column editor and what becomes of saved values: the columns of the
// dataset's schema (of one semantic type when the variable asks for one), and, while schema
// generation is off, saved values the schema does not list kept as options of their own.
import type { SchemaTable } from '../../../../datasets/datasetPage';

export const SAVED_NOT_LISTED = 'saved; not listed in this schema';
export const NOT_AN_ARRAY_WARNING = "SchemaColumnSelectorField has 'multiple' set to true but 'value' is not an array";

export interface ColumnOption {
  value: string;
  description: string;
}

/** A saved value as the editor's list of columns (a single column's value as one entry). */
export function savedColumns(value: unknown): string[] {
  if (Array.isArray(value)) return value.filter((entry): entry is string => typeof entry === 'string');
  return typeof value === 'string' && value !== '' ? [value] : [];
}

/** The schema's columns (of `semanticType` when given), each described by its semantic type. */
export function columnOptions(table: SchemaTable | undefined, semanticType: string | undefined, saved: readonly string[], generationOff: boolean): ColumnOption[] {
  const columns = (table?.features ?? [])
    .filter((feature) => feature.featureName !== '' && (!semanticType || feature.semanticType === semanticType))
    .map((feature) => ({ value: feature.featureName, description: `type: ${feature.semanticType ?? ''}` }));
  if (!generationOff) return columns;
  const listed = new Set(columns.map((column) => column.value));
  return [...columns, ...saved.filter((name) => !listed.has(name)).map((name) => ({ value: name, description: SAVED_NOT_LISTED }))];
}

export type SavedValueOutcome = { kind: 'keep' } | { kind: 'replace'; value: unknown; warning?: string };

/**
 * What a known schema does to a saved value (generation on, editor enabled): columns it does not
 * list are dropped; a non-list value of the array form becomes [].
 */
export function reconcileSavedValue(value: unknown, multiple: boolean, columns: readonly ColumnOption[]): SavedValueOutcome {
  const listed = new Set(columns.map((column) => column.value));
  if (multiple) {
    if (value === undefined || value === null) return { kind: 'keep' };
    if (!Array.isArray(value)) return { kind: 'replace', value: [], warning: NOT_AN_ARRAY_WARNING };
    const kept = value.filter((entry) => typeof entry === 'string' && listed.has(entry));
    return kept.length === value.length ? { kind: 'keep' } : { kind: 'replace', value: kept };
  }
  if (typeof value === 'string' && value !== '' && !listed.has(value)) return { kind: 'replace', value: '' };
  return { kind: 'keep' };
}
