import { describe, expect, it } from 'vitest';
import type { TemplateDefinitions, TemplateVariableDefinition } from '../../../tasks/templateVariables';
import type { HubRun, RunItem } from '../runs';
import { differsFromDefaults, isTaskConfigured, itemValues, NOT_A_MULTIPLE, NOT_IN_ENUM, shownValuesWithMissing, variableProblem } from './values';

type Case = [string, TemplateVariableDefinition, unknown, boolean];

const string = (rules: Partial<TemplateVariableDefinition> = {}): TemplateVariableDefinition => ({ label: 'S', type: 'string', ...rules });
const number = (rules: Partial<TemplateVariableDefinition> = {}): TemplateVariableDefinition => ({ label: 'N', type: 'number', ...rules });
const array = (rules: Partial<TemplateVariableDefinition> = {}): TemplateVariableDefinition => ({ label: 'A', type: 'array', ...rules });
const structured = (type: Record<string, unknown>): TemplateVariableDefinition => ({ label: 'T', type });

describe('isTaskConfigured', () => {
  const cases: Case[] = [
    // strings: at least one character unless minLength says otherwise
    ['a required string with no value', string(), undefined, false],
    ['an empty string', string(), '', false],
    ['a string', string(), 'x', true],
    ['a number where a string is asked', string(), 3, false],
    ['minLength 0 admits the empty text', string({ minLength: 0 }), '', true],
    ['shorter than minLength', string({ minLength: 3 }), 'ab', false],
    ['longer than maxLength', string({ maxLength: 2 }), 'abc', false],
    ['at maxLength', string({ maxLength: 3 }), 'abc', true],
    ['matching the pattern', string({ pattern: '^[a-z]+$' }), 'abc', true],
    ['not matching the pattern', string({ pattern: '^[a-z]+$' }), 'ab1', false],
    ['a pattern that does not compile', string({ pattern: '([' }), 'abc', false],
    ['one of the enum', string({ enum: ['a', 'b'] }), 'b', true],
    ['outside the enum', string({ enum: ['a', 'b'] }), 'c', false],
    // numbers
    ['a number', number(), -3.5, true],
    ['no number', number(), undefined, false],
    ['a numeric text', number(), '3', false],
    ['not finite', number(), Number.NaN, false],
    ['below the minimum', number({ minimum: 1 }), 0, false],
    ['at the minimum', number({ minimum: 1 }), 1, true],
    ['above the maximum', number({ maximum: 1 }), 2, false],
    ['at the exclusive minimum', number({ exclusiveMinimum: 1 }), 1, false],
    ['above the exclusive minimum', number({ exclusiveMinimum: 1 }), 1.01, true],
    ['at the exclusive maximum', number({ exclusiveMaximum: 1 }), 1, false],
    ['a multiple', number({ multipleOf: 5 }), 15, true],
    ['a decimal multiple (0.3 of 0.1)', number({ multipleOf: 0.1 }), 0.3, true],
    ['not a multiple', number({ multipleOf: 5 }), 12, false],
    ['one of the enum', number({ enum: [1, 2] }), 2, true],
    ['outside the enum', number({ enum: [1, 2] }), 3, false],
    // booleans
    ['false', { label: 'B', type: 'boolean' }, false, true],
    ['a text for a boolean', { label: 'B', type: 'boolean' }, 'true', false],
    // arrays
    ['a list of texts', array(), ['a'], true],
    ['an empty list', array(), [], false],
    ['an empty list with minItems 0', array({ minItems: 0 }), [], true],
    ['fewer than minItems', array({ minItems: 2 }), ['a'], false],
    ['a list with a number', array(), ['a', 1], false],
    ['no list', array(), 'a', false],
    ['a list of lists of texts', array({ items: { type: 'array' } }), [['a', 'b']], true],
    ['texts where lists are asked', array({ items: { type: 'array' } }), ['a'], false],
    ['a list of objects (set at the project level)', array({ items: { type: 'object' } }), [{ a: 1 }], true],
    ['texts where objects are asked', array({ items: { type: 'object' } }), ['a'], false],
    // structured types
    ['a model slug', structured({ model_slug: { provider: 'huggingface' } }), 'org/model', true],
    ['an empty model slug', structured({ model_slug: { provider: 'huggingface' } }), '', false],
    ['a column', structured({ schema_column_name: {} }), 'age', true],
    ['no column', structured({ schema_column_name: {} }), undefined, false],
    ['columns', structured({ schema_column_name_array: {} }), ['age'], true],
    ['no columns', structured({ schema_column_name_array: {} }), [], false],
    ['a text for columns', structured({ schema_column_name_array: {} }), 'age', false],
    ['a path', structured({ file_path: { extension: 'csv' } }), '/tmp/a.csv', true],
    ['no path', structured({ file_path: {} }), '', false],
    ['another structured type passes', structured({ something_new: {} }), undefined, true],
    ['an object passes', { label: 'O', type: 'object' }, undefined, true],
    ['an unknown plain type passes', { label: 'U', type: 'date' }, undefined, true],
  ];
  it.each(cases)('%s', (_name, variable, value, configured) => {
    expect(isTaskConfigured({ v: variable }, { v: value })).toBe(configured);
  });

  it('is true without variables, and needs every variable to pass', () => {
    expect(isTaskConfigured(undefined, {})).toBe(true);
    expect(isTaskConfigured({ task_filters: structured({ task_filters: { filter_types: [] } }) }, {})).toBe(true);
    const template: TemplateDefinitions = { a: string(), b: number() };
    expect(isTaskConfigured(template, { a: 'x', b: 1 })).toBe(true);
    expect(isTaskConfigured(template, { a: 'x' })).toBe(false);
  });

  it('names the enum and multiple rules', () => {
    expect(variableProblem(string({ enum: ['a'] }), 'b')).toBe(NOT_IN_ENUM);
    expect(variableProblem(number({ multipleOf: 0.25 }), 0.3)).toBe(`${NOT_A_MULTIPLE}0.25`);
  });
});

describe('shown values', () => {
  const template: TemplateDefinitions = {
    epochs: { label: 'Epochs', type: 'number', default: 3 },
    verbose: { label: 'Verbose', type: 'boolean' },
    prompt: { label: 'Prompt', type: 'string' },
    task_filters: structured({ task_filters: { filter_types: ['AGE'] } }),
  };

  it('takes the stored values, else the defaults (a boolean false), and says which were missing', () => {
    expect(shownValuesWithMissing(template, { epochs: 5 })).toEqual({ values: { epochs: 5, verbose: false }, missing: ['verbose', 'prompt'] });
    expect(shownValuesWithMissing(template, undefined).missing).toEqual(['epochs', 'verbose', 'prompt']);
  });

  const run = (extra: Partial<HubRun> = {}): RunItem => ({ kind: 'run', run: { id: 'r1', status: 'Complete', ...extra } });
  const metadata = { taskRunMetadata: { templateVariables: { epochs: 9 } } };
  const record = { templateVariables: { epochs: 4 } };
  it.each<[string, RunItem, Parameters<typeof itemValues>[2], number | undefined, boolean]>([
    ['a schedule shows its taskVariables', { kind: 'schedule', schedule: { id: 's', taskVariables: { epochs: 7 } } }, { enablePersistTaskRunMetadata: true, record }, 7, false],
    ['a schedule being edited shows the edits', { kind: 'schedule', schedule: { id: 's', taskVariables: { epochs: 7 } } }, { enablePersistTaskRunMetadata: false, edits: { epochs: 8 } }, 8, false],
    ['a run with metadata kept shows the metadata', run(metadata), { enablePersistTaskRunMetadata: true, record }, 9, false],
    ['a run without metadata kept shows its record', run(metadata), { enablePersistTaskRunMetadata: false, record }, 4, false],
    ['a run with the flag on but no metadata falls back to its record', run(), { enablePersistTaskRunMetadata: true, record }, 4, false],
    ['a finished run with nothing found', run(), { enablePersistTaskRunMetadata: true }, 3, true],
    ['a finished run whose metadata is not used', run(metadata), { enablePersistTaskRunMetadata: false }, 3, true],
    ['a running run without a record is not a lost one', run({ status: 'In progress' }), { enablePersistTaskRunMetadata: false }, 3, false],
    ['the in-progress run shows its record', { kind: 'inProgress' }, { enablePersistTaskRunMetadata: true, record }, 4, false],
    ['the draft shows its record with the edits over it', { kind: 'draft' }, { enablePersistTaskRunMetadata: false, record, edits: { epochs: 6 } }, 6, false],
    ['a cleared edit is no value, not the default again', { kind: 'draft' }, { enablePersistTaskRunMetadata: false, record, edits: { epochs: undefined } }, undefined, false],
  ])('%s', (_name, item, sources, epochs, notFound) => {
    const shown = itemValues(template, item, sources);
    expect(shown.values.epochs).toBe(epochs);
    expect(shown.notFound).toBe(notFound);
  });

  it('a draft is worth keeping only once a value differs from its default', () => {
    expect(differsFromDefaults(template, { epochs: 3, verbose: false })).toBe(false);
    expect(differsFromDefaults(template, { epochs: 3, verbose: false, prompt: 'hi' })).toBe(true);
    expect(differsFromDefaults(template, { epochs: 4, verbose: false })).toBe(true);
  });
});
