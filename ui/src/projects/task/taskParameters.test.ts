import { describe, expect, it } from 'vitest';
import { defaultValueText, isEligibleVariable, parameterRows, taskDefinitionsBody, warningsOf, type ParameterRow } from './taskParameters';

const definition = {
  task: {},
  template: {
    title: { label: 'Title', type: 'string', default: 'Scan' },
    note: { label: 'Note', type: 'string', default: '' },
    threshold: { label: 'Threshold', type: 'number', default: 0 },
    epochs: { label: 'Epochs', type: 'number' },
    verbose: { label: 'Verbose', type: 'boolean' },
    strict: { label: 'Strict', type: 'boolean', default: false },
    masked: { label: 'Masked', type: 'boolean', default: null },
    columns: { label: 'Columns', type: 'array', items: { type: 'string' }, minItems: 0 },
    grid: { label: 'Grid', type: 'array', items: { type: 'array' } },
    records: { label: 'Records', type: 'array', items: { type: 'object' } },
    model: { label: 'Model', type: { model_slug: {} } },
    path: { label: 'Path', type: { file_path: { extension: 'csv' } } },
    labels: { label: 'Labels', type: 'array', default: 'not a list' },
  },
};

describe('parameter rows', () => {
  it('lists the eligible variables in the definition’s order with their initial values', () => {
    expect(parameterRows(definition).map(({ key, optional, type, value }) => [key, optional, type, value])).toEqual([
      ['title', true, 'string', 'Scan'],
      ['note', true, 'string', undefined],
      ['threshold', true, 'number', 0],
      ['epochs', false, 'number', undefined],
      ['verbose', false, 'boolean', undefined],
      ['strict', true, 'boolean', false],
      ['masked', true, 'boolean', undefined],
      ['columns', true, 'array', undefined],
      ['labels', true, 'array', undefined],
    ]);
    expect(parameterRows(definition)[0]).toMatchObject({ parameter: 'Title', configurableBy: 'All collaborators' });
  });

  it.each([[undefined], [{}], [{ template: [] }], [{ template: { x: 'text' } }]])('has none for %j', (d) => {
    expect(parameterRows(d as never)).toEqual([]);
  });

  it('refuses structured types and lists of lists or objects', () => {
    expect(isEligibleVariable({ type: 'array' })).toBe(true);
    expect(isEligibleVariable({ type: 'array', items: { type: 'object' } })).toBe(false);
    expect(isEligibleVariable({ type: { schema_column_name: {} } })).toBe(false);
    expect(isEligibleVariable({ type: 'integer' })).toBe(false);
  });
});

const row = (type: ParameterRow['type'], optional: boolean, value: ParameterRow['value']): ParameterRow => ({ key: 'k', parameter: 'K', configurableBy: 'All collaborators', optional, type, value });

describe('the PUT body', () => {
  it.each([
    ['string', true, undefined, { value: null, mode: 'default' }],
    ['string', true, '', { value: null, mode: 'default' }],
    ['string', true, 'a', { value: 'a', mode: 'default' }],
    ['string', false, undefined, { mode: 'default' }],
    ['string', false, '', { value: '', mode: 'default' }],
    ['string', false, 'a', { value: 'a', mode: 'default' }],
    ['number', true, undefined, { value: null, mode: 'default' }],
    ['number', true, 0, { value: 0, mode: 'default' }],
    ['number', false, undefined, { mode: 'default' }],
    ['number', false, 2.5, { value: 2.5, mode: 'default' }],
    ['boolean', true, undefined, { value: null, mode: 'default' }],
    ['boolean', true, false, { value: false, mode: 'default' }],
    ['boolean', false, undefined, { mode: 'default' }],
    ['boolean', false, true, { value: true, mode: 'default' }],
    ['array', true, undefined, { value: [], mode: 'default' }],
    ['array', true, [], { value: [], mode: 'default' }],
    ['array', true, ['a'], { value: ['a'], mode: 'default' }],
    ['array', false, undefined, { mode: 'default' }],
    ['array', false, [], { value: [], mode: 'default' }],
    ['array', false, ['a', 'b'], { value: ['a', 'b'], mode: 'default' }],
  ] as const)('%s, optional %s, value %j', (type, optional, value, entry) => {
    const body = taskDefinitionsBody([row(type, optional, value as ParameterRow['value'])]);
    expect(body).toEqual({ k: entry });
    // What is sent: a row without a value carries no `value` member at all.
    expect(JSON.parse(JSON.stringify(body))).toEqual({ k: entry });
  });

  it('maps every row of a definition by its key', () => {
    expect(Object.keys(taskDefinitionsBody(parameterRows(definition)))).toEqual(['title', 'note', 'threshold', 'epochs', 'verbose', 'strict', 'masked', 'columns', 'labels']);
  });
});

describe('shown values and warnings', () => {
  it.each([
    [undefined, 'No default value'],
    ['', 'No default value'],
    [[], 'No default value'],
    ['text', 'text'],
    [0, '0'],
    [true, 'True'],
    [false, 'False'],
    [['a', 'b', 3], 'a, b, 3'],
  ] as const)('%j shows as %s', (value, text) => {
    expect(defaultValueText({ value: value as ParameterRow['value'] })).toBe(text);
  });

  it('takes the text warnings of an answer', () => {
    expect(warningsOf({ id: 'd', warnings: ['one', 2, '', 'two'] })).toEqual(['one', 'two']);
    expect(warningsOf({ warnings: 'one' })).toEqual([]);
    expect(warningsOf(undefined)).toEqual([]);
  });
});
