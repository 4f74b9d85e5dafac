// The dataset filters of a run: the fields a template offers, the values an item starts with (its
// layers merged, later wins), the value each field puts in effect, and the fields' checks.
import { dateToDateValue, isValidDate } from '../../../datasets/dates';
import { B_SCANS, CHECK_REQUIRED_FIELDS, DATE_CREATED, DATE_MODIFIED, DATE_OF_BIRTH, FILE_SIZE, TASK_RUN_FILTERS, type FieldDefinition } from '../../../datasets/fields';
import { isPlainObject, objectToFilters, type DatasetFilter } from '../../../tasks/taskDefinition';
import type { RunParameters } from '../../../tasks/runParameters';
import type { TemplateDefinitions } from '../../../tasks/templateVariables';
import type { RunItem } from '../runs';

/** Every filter field a run may offer, in the forms' order (each range's ends together). */
export const RUN_FILTER_FIELDS: readonly FieldDefinition[] = [
  ...DATE_CREATED,
  ...DATE_MODIFIED,
  ...FILE_SIZE,
  ...DATE_OF_BIRTH,
  ...B_SCANS,
  CHECK_REQUIRED_FIELDS,
  ...TASK_RUN_FILTERS,
];

/** The name a task's filters use for a field: its filter type, else its id. */
export const filterTypeOf = (field: FieldDefinition) => field.filterType ?? field.id;

export interface TaskFiltersVariable {
  filterTypes: string[];
  defaults: DatasetFilter[];
}

/** The template's `task_filters` variable, when its type names the filter types a run may use. */
export function taskFiltersOf(template: TemplateDefinitions | undefined): TaskFiltersVariable | undefined {
  const variable = template?.task_filters;
  const type = isPlainObject(variable) && isPlainObject(variable.type) ? (variable.type as Record<string, unknown>).task_filters : undefined;
  if (!isPlainObject(type)) return undefined;
  const filterTypes = Array.isArray(type.filter_types) ? type.filter_types.filter((name): name is string => typeof name === 'string') : [];
  const defaults = Array.isArray(variable!.default) ? (variable!.default as unknown[]).filter(isPlainObject).map((entry) => entry as DatasetFilter) : [];
  return { filterTypes, defaults };
}

/** The fields of the filter types the template names. */
export function filterFieldsFor(template: TemplateDefinitions | undefined): FieldDefinition[] {
  const named = new Set(taskFiltersOf(template)?.filterTypes ?? []);
  return RUN_FILTER_FIELDS.filter((field) => named.has(filterTypeOf(field)));
}

const isEmpty = (value: unknown) => value === undefined || value === null || value === '' || value === false || (Array.isArray(value) && value.length === 0);

type FilterLayer = readonly DatasetFilter[] | Record<string, unknown> | null | undefined;

/** Filter layers merged by filter type, a later layer's value replacing an earlier one's; empties left out. */
export function mergeFilterLayers(layers: readonly FilterLayer[]): DatasetFilter[] {
  const merged = new Map<string, unknown>();
  for (const layer of layers) {
    const filters = Array.isArray(layer) ? layer : objectToFilters(isPlainObject(layer) ? layer : undefined);
    for (const filter of filters) {
      if (typeof filter?.filter_type === 'string' && filter.filter_type !== '') merged.set(filter.filter_type, filter.value);
    }
  }
  return [...merged].filter(([, value]) => !isEmpty(value)).map(([filter_type, value]) => ({ filter_type, value }));
}

export interface FilterSources {
  template?: TemplateDefinitions;
  /** The item's local record (the draft's, the in-progress run's, or the run's own). */
  record?: RunParameters;
  enablePersistTaskRunMetadata: boolean;
}

/**
 * The filters an item starts with, later wins: the template's defaults (the draft), the
 * schedule's, the in-progress record's, then the run's kept metadata when runs keep it, else the
 * local record's.
 */
export function startingFilters(item: RunItem, { template, record, enablePersistTaskRunMetadata }: FilterSources): DatasetFilter[] {
  const layers: FilterLayer[] = [];
  if (item.kind === 'draft') layers.push(taskFiltersOf(template)?.defaults);
  if (item.kind === 'schedule') layers.push(item.schedule.datasetFilters);
  if (item.kind === 'inProgress') layers.push(record?.datasetFilters);
  const metadata = item.kind === 'run' ? item.run.taskRunMetadata?.datasetFilters : undefined;
  layers.push(enablePersistTaskRunMetadata && metadata ? metadata : record?.datasetFilters);
  return mergeFilterLayers(layers);
}

// --- values and checks ----------------------------------------------------------------------

/** What a field's input value puts in effect: dates as calendar days, numbers parsed; nothing when empty. */
export function effectValue(field: FieldDefinition, input: unknown): unknown {
  if (isEmpty(input)) return undefined;
  if (field.component === 'date') return isValidDate(input) ? dateToDateValue(input) : undefined;
  if (field.parseValue) return field.parseValue(input);
  return typeof input === 'string' ? (input.trim() === '' ? undefined : input) : input;
}

export const valueOfField = (filters: readonly DatasetFilter[], field: FieldDefinition): unknown =>
  filters.find((filter) => filter.filter_type === filterTypeOf(field))?.value;

const fieldById = (fields: readonly FieldDefinition[], id: string) => fields.find((field) => field.id === id);

/**
 * The message of a range end whose value is `value` when the other end holds what `filters`
 * hold: only when both are present and the start is greater.
 */
function rangeProblem(fields: readonly FieldDefinition[], field: FieldDefinition, value: unknown, filters: readonly DatasetFilter[]): string | undefined {
  const range = field.rangeProps;
  if (!range) return undefined;
  const isStart = range.start === field.id;
  const other = fieldById(fields, isStart ? range.end : range.start);
  if (!other) return undefined;
  const mine = range.parse(value);
  const theirs = range.parse(valueOfField(filters, other));
  if (mine === undefined || theirs === undefined) return undefined;
  const [start, end] = isStart ? [mine, theirs] : [theirs, mine];
  return start > end ? range.message(isStart ? 'min' : 'max') : undefined;
}

/** The check of a value typed in the add panel: the field's own rule, then its range against the set end. */
export function inputProblem(fields: readonly FieldDefinition[], field: FieldDefinition, input: unknown, filters: readonly DatasetFilter[]): string | undefined {
  const own = field.checkValue?.(input);
  if (own) return own;
  return rangeProblem(fields, field, effectValue(field, input), filters);
}

export interface RunFilterChip {
  /** The filter type. */
  id: string;
  label: string;
  value: string;
  error?: string;
}

const valueText = (value: unknown) => (value === true ? 'Yes' : typeof value === 'string' || typeof value === 'number' ? String(value) : JSON.stringify(value));

/** A chip per filter in effect: the field's chip label and value, with the range's error when both ends clash. */
export function filterChips(fields: readonly FieldDefinition[], filters: readonly DatasetFilter[]): RunFilterChip[] {
  return filters
    .filter((filter) => typeof filter.filter_type === 'string')
    .map((filter) => {
      const type = filter.filter_type!;
      const field = fields.find((candidate) => filterTypeOf(candidate) === type);
      if (!field) return { id: type, label: type, value: valueText(filter.value) };
      const error = field.checkValue?.(filter.value) ?? rangeProblem(fields, field, filter.value, filters);
      return {
        id: type,
        label: field.previewProps?.label ?? field.label ?? field.id,
        value: field.rangeProps ? field.rangeProps.format(filter.value) : valueText(filter.value),
        ...(error ? { error } : {}),
      };
    });
}

/** The filters with one field's value set (or removed when it puts nothing in effect). */
export function withFilter(filters: readonly DatasetFilter[], field: FieldDefinition, value: unknown): DatasetFilter[] {
  const type = filterTypeOf(field);
  const others = filters.filter((filter) => filter.filter_type !== type);
  return value === undefined ? others : [...others, { filter_type: type, value }];
}

export const withoutFilter = (filters: readonly DatasetFilter[], type: string): DatasetFilter[] => filters.filter((filter) => filter.filter_type !== type);
