import { describe, expect, it } from 'vitest';
import type { TemplateDefinitions } from '../../../tasks/templateVariables';
import type { RunItem } from '../runs';
import { effectValue, filterChips, filterFieldsFor, inputProblem, RUN_FILTER_FIELDS, startingFilters, withFilter, type FilterSources } from './filters';

const template: TemplateDefinitions = {
  task_filters: {
    label: 'Filters',
    type: { task_filters: { filter_types: ['min-file-size', 'max-file-size', 'min-frames', 'modality', 'file-creation-min-date', 'file-creation-max-date'] } },
    default: [
      { filter_type: 'modality', value: 'OCT' },
      { filter_type: 'min-file-size', value: 1 },
    ],
  },
};

const field = (id: string) => RUN_FILTER_FIELDS.find((candidate) => candidate.id === id)!;

describe('the filters a run starts with', () => {
  const schedule: RunItem = { kind: 'schedule', schedule: { id: 's1', datasetFilters: { modality: 'SLO', 'min-frames': 10 } } };
  const run: RunItem = { kind: 'run', run: { id: 'r1', status: 'Complete', taskRunMetadata: { datasetFilters: { modality: 'META' } } } };
  const record = { datasetFilters: { modality: 'LOCAL', 'max-file-size': 5 } };
  const on = (more: Partial<FilterSources> = {}): FilterSources => ({ template, enablePersistTaskRunMetadata: true, ...more });
  const off = (more: Partial<FilterSources> = {}): FilterSources => ({ template, enablePersistTaskRunMetadata: false, ...more });

  it.each<[string, RunItem, FilterSources, Record<string, unknown>]>([
    ['the draft: the template defaults', { kind: 'draft' }, off(), { modality: 'OCT', 'min-file-size': 1 }],
    ['the draft: its record over the defaults', { kind: 'draft' }, off({ record }), { modality: 'LOCAL', 'min-file-size': 1, 'max-file-size': 5 }],
    ['a schedule: its own, never the template defaults', schedule, off(), { modality: 'SLO', 'min-frames': 10 }],
    ['the in-progress run: its record', { kind: 'inProgress' }, on({ record }), { modality: 'LOCAL', 'max-file-size': 5 }],
    ['a run with metadata kept: the metadata wins over the record', run, on({ record }), { modality: 'META' }],
    ['a run without metadata kept: the local record', run, off({ record }), { modality: 'LOCAL', 'max-file-size': 5 }],
    ['a run with the flag on and no metadata: the local record', { kind: 'run', run: { id: 'r2' } }, on({ record }), { modality: 'LOCAL', 'max-file-size': 5 }],
    ['empty values are left out', { kind: 'schedule', schedule: { id: 's2', datasetFilters: { modality: '', 'min-frames': null } } }, off(), {}],
  ])('%s', (_name, item, sources, expected) => {
    const merged = startingFilters(item, sources);
    expect(Object.fromEntries(merged.map((filter) => [filter.filter_type, filter.value]))).toEqual(expected);
  });
});

describe('filter fields and values', () => {
  it('offers the fields of the named filter types (a B-scan end by its filter type)', () => {
    expect(filterFieldsFor(template).map((f) => f.id)).toEqual(['file-creation-min-date', 'file-creation-max-date', 'min-file-size', 'max-file-size', 'min-bscan', 'modality']);
    expect(filterFieldsFor({})).toEqual([]);
  });

  it.each<[string, string, unknown, unknown]>([
    ['a date becomes a calendar day', 'file-creation-min-date', new Date(2024, 2, 5), { year: 2024, month: 3, day: 5 }],
    ['a size becomes its decimal number', 'min-file-size', '2.5', 2.5],
    ['a size of 0 is nothing', 'min-file-size', '0', undefined],
    ['an empty text is nothing', 'series-description', '', undefined],
    ['a text stays a text', 'series-description', 'Macula', 'Macula'],
    ['a switch that is on', 'check-required-fields', true, true],
  ])('%s', (_name, id, input, expected) => {
    expect(effectValue(field(id), input)).toEqual(expected);
  });

  const fields = filterFieldsFor(template);
  it('checks a typed value by its field and against the other end that is set', () => {
    const set = withFilter([], field('max-file-size'), 5);
    expect(inputProblem(fields, field('min-file-size'), 'ten', set)).toBe('Must be a number');
    expect(inputProblem(fields, field('min-file-size'), '6', set)).toBe('Must be less than or equal to "Max" file size');
    expect(inputProblem(fields, field('min-file-size'), '5', set)).toBeUndefined();
    const dates = withFilter([], field('file-creation-min-date'), { year: 2024, month: 6, day: 1 });
    expect(inputProblem(fields, field('file-creation-max-date'), new Date(2024, 4, 1), dates)).toBe('Must be on or after "From" date');
  });

  it('shows a chip per filter, both ends of a clashing range marked', () => {
    const filters = [
      { filter_type: 'min-file-size', value: 9 },
      { filter_type: 'max-file-size', value: 2 },
      { filter_type: 'file-creation-min-date', value: { year: 2024, month: 1, day: 31 } },
      { filter_type: 'legacy', value: 3 },
    ];
    expect(filterChips(fields, filters)).toEqual([
      { id: 'min-file-size', label: 'Min file size (MB)', value: '9MB', error: 'Must be less than or equal to "Max" file size' },
      { id: 'max-file-size', label: 'Max file size (MB)', value: '2MB', error: 'Must be more than or equal to "Min" file size' },
      { id: 'file-creation-min-date', label: 'Date created from', value: '31 Jan 2024' },
      { id: 'legacy', label: 'legacy', value: '3' },
    ]);
  });
});
