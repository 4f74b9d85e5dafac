import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import {
  fixedModels,
  isDefaultWhenEmpty,
  isListOfObjects,
  substituteTemplateVariables,
  TemplateVariableError,
  type TemplateVariableDefinition,
} from './templateVariables';

/** The definition `{template: {v: variable}, task: {value: text}}` substituted with `values`. */
function substituted(variable: TemplateVariableDefinition, value: unknown, text = '{{ v }}'): unknown {
  const definition = { template: { v: variable }, task: { value: text } };
  return (substituteTemplateVariables(definition, value === undefined ? {} : { v: value }).task as { value: unknown }).value;
}

describe('substituteTemplateVariables', () => {
  it('answers a deep copy without the template and leaves the definition as it was', () => {
    const definition = { template: { t: { label: 'T', type: 'number' } }, task: { args: [{ threshold: '{{t}}' }] } };
    const before = structuredClone(definition);
    expect(substituteTemplateVariables(definition, { t: 0.5 })).toEqual({ task: { args: [{ threshold: 0.5 }] } });
    expect(definition).toEqual(before);
  });

  it.each([
    ['a lone reference keeps the typed value', { type: 'number' }, 0.5, '{{ v }}', 0.5],
    ['text around a number joins its text', { type: 'number' }, 0.5, 't={{v}}', 't=0.5'],
    ['text around a text joins it', { type: 'string' }, 'abc', 'x-{{ v }}-y', 'x-abc-y'],
    ['text around a list joins its JSON', { type: 'array' }, ['a', 'b'], 'cols: {{v}}', 'cols: ["a","b"]'],
    ['text around an object joins its JSON', { type: 'object' }, { k: 1 }, 'o={{v}}', 'o={"k":1}'],
    ['a lone reference to an object is the object', { type: 'object' }, { k: 1 }, '{{v}}', { k: 1 }],
    ['a null value replaces the reference', { type: 'number' }, null, '{{v}}', null],
    ['the default stands in for a missing value', { type: 'boolean', default: true }, undefined, '{{v}}', true],
    ['an undeclared name stays', { type: 'string' }, 'x', '{{ other }}', '{{ other }}'],
    ['every declared reference is replaced', { type: 'string' }, 'x', '{{v}}/{{ v }}/{{other}}', 'x/x/{{other}}'],
    ['an empty list takes the default', { type: 'array', default: ['d'] }, [], '{{v}}', ['d']],
    ['an empty list with minItems 0 and no default stays', { type: 'array', minItems: 0 }, [], '{{v}}', []],
    ['an empty object list keeps being empty', { type: 'array', items: { type: 'object' }, default: [{ a: 1 }] }, [], '{{v}}', []],
    ['a corvanta model slug becomes its reference', { type: { model_slug: { provider: 'corvanta' } } }, 'ann/retina:3', '{{v}}',
      { model_ref: 'retina', model_version: 3, username: 'ann' }],
    ['a hugging face slug stays text', { type: { model_slug: { provider: 'huggingface' } } }, 'org/model', '{{v}}', 'org/model'],
    ['a list of lists of texts', { type: 'array', items: { type: 'array' } }, [['a'], []], '{{v}}', [['a'], []]],
    ['allowed task filters', { type: { task_filters: { filter_types: ['AGE'] } } }, [{ filter_type: 'AGE', value: 1 }], '{{v}}',
      [{ filter_type: 'AGE', value: 1 }]],
  ])('%s', (_name, variable, value, text, expected) => {
    expect(substituted(variable as TemplateVariableDefinition, value, text)).toEqual(expected);
  });

  it('replaces references in nested lists and in several texts', () => {
    const definition = { template: { a: { type: 'string' }, b: { type: 'number' } }, x: ['{{a}}', ['{{b}}', { y: 'b={{b}}' }]] };
    expect(substituteTemplateVariables(definition, { a: 'A', b: 2 })).toEqual({ x: ['A', [2, { y: 'b=2' }]] });
  });

  it('checks only referenced variables', () => {
    const definition = { template: { unused: { type: 'string' } }, task: {} };
    expect(substituteTemplateVariables(definition, {})).toEqual({ task: {} });
  });

  it.each([
    ['no value or default', { type: 'string' }, undefined, "Found template variable 'v' but no value or default set"],
    ['a number for a text', { type: 'string' }, 3, 'Found unexpected value type number for StringDefinition template variable - expected string'],
    ['a text for a number', { type: 'number' }, '3', 'Found unexpected value type string for NumberDefinition template variable - expected number'],
    ['a text for a boolean', { type: 'boolean' }, 'yes', 'Found unexpected value type string for BooleanDefinition template variable - expected boolean'],
    ['a text for a list', { type: 'array' }, 'a', "Value for ArrayListDefinition template variable isn't an array - expected string[]|string[][]"],
    ['an empty list without minItems', { type: 'array' }, [], "Value for ArrayListDefinition template variable isn't a non-empty string[]"],
    ['numbers in a text list', { type: 'array', minItems: 0 }, [1], "Value for ArrayListDefinition template variable isn't a string[]"],
    ['texts in a list of lists', { type: 'array', items: { type: 'array' } }, ['a'], "Value for ArrayListDefinition template variable isn't a non-empty string[][]"],
    ['texts in an object list', { type: 'array', items: { type: 'object' } }, ['a'], "Value for ObjectArrayListDefinition template variable isn't an array of objects"],
    ['a list for an object', { type: 'object' }, [], 'Found unexpected value type object for ObjectDefinition template variable - expected an object'],
    ['an unknown plain type', { type: 'date' }, 'x', 'Found unsupported template definition type "date"'],
    ['an unknown structured type', { type: { colour: {} } }, 'x', 'Found unsupported template definition type {"colour":{}}'],
    ['a bad corvanta slug', { type: { model_slug: { provider: 'corvanta' } } }, 'retina', "Could not transform 'retina' CorvantaModelSlugDefintion value to CorvantaModelReferenceConfig: "],
    ['a corvanta slug with a version that is no number', { type: { model_slug: { provider: 'corvanta' } } }, 'ann/retina:x', "Could not transform 'ann/retina:x' CorvantaModelSlugDefintion"],
    ['a number for a corvanta slug', { type: { model_slug: { provider: 'corvanta' } } }, 3, 'Found unexpected value type number for CorvantaModelSlugDefintion template variable'],
    ['a number for a hugging face slug', { type: { model_slug: { provider: 'huggingface' } } }, 3, 'Found unexpected value type number for HuggingFaceModelSlugDefintion template variable - expected string'],
    ['another slug provider', { type: { model_slug: { provider: 'hub' } } }, 'x', 'Found unsupported model_slug template {"provider":"hub"}'],
    ['a list for a column name', { type: { schema_column_name: {} } }, ['a'], 'Found unexpected value type object for SchemaColumnNameDefinition template variable - expected string'],
    ['an empty column list', { type: { schema_column_name_array: {} } }, [], "Value for SchemaColumnNameArrayDefinition template variable isn't a non-empty string[]"],
    ['a number for a path', { type: { file_path: {} } }, 1, 'Found unexpected value type number for PathDefinition template variable - expected string'],
    ['filters that are not a list of objects', { type: { task_filters: { filter_types: ['AGE'] } } }, ['AGE'], "Value for TaskFiltersDefinition template variable isn't an array of filters"],
    ['a filter type the template does not allow', { type: { task_filters: { filter_types: ['AGE', 'SEX'] } } }, [{ filter_type: 'ICD' }],
      'Found task filter type "ICD", which the template does not allow (allowed: AGE, SEX)'],
  ])('fails for %s', (_name, variable, value, message) => {
    let thrown: unknown;
    try {
      substituted(variable as TemplateVariableDefinition, value);
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(TemplateVariableError);
    expect((thrown as Error).message.startsWith(message)).toBe(true);
  });
});

describe('predicates', () => {
  it.each([
    [{ type: 'array', items: { type: 'object' } }, false],
    [{ type: { task_filters: {} } }, false],
    [{ type: 'array', items: { type: 'array' } }, true],
    [{ type: 'string' }, true],
  ])('default when empty: %j', (variable, expected) => {
    expect(isDefaultWhenEmpty(variable as TemplateVariableDefinition)).toBe(expected);
  });
  it('lists of objects hold only plain objects', () => {
    expect(isListOfObjects([{}, { a: 1 }])).toBe(true);
    expect(isListOfObjects([{}, null])).toBe(false);
    expect(isListOfObjects([[]])).toBe(false);
  });
});

describe('fixedModels', () => {
  let plugins: PluginDoubles;
  beforeEach(() => {
    plugins = installPluginDoubles();
  });
  afterEach(() => plugins.restore());

  it('names the models given directly, typed when the algorithm is the platform\'s', async () => {
    const definition = {
      task: {
        algorithm: [
          { name: 'corvanta.HuggingFaceInference', arguments: { model_id: 'org/model' } },
          { name: 'corvanta.HuggingFaceInference', arguments: { model_id: '{{ model }}' } },
          { name: 'custom.Thing', arguments: { model_id: 'mine' } },
          { name: 'corvanta.Other', arguments: {} },
        ],
      },
    };
    expect(fixedModels(definition)).toEqual([{ modelId: 'org/model', modelType: 'HuggingFace' }, { modelId: 'mine' }]);
    await Promise.resolve();
    expect(plugins.logs.map((l) => l.message)).toContain('Custom model found with unknown model type');
  });

  it.each([
    ['one algorithm', { task: { algorithm: { name: 'corvanta.X', arguments: { model_id: 'm' } } } }],
    ['only references', { task: { algorithm: [{ name: 'corvanta.X', arguments: { model_id: 'x{{m}}' } }] } }],
    ['no task', {}],
  ])('answers none for %s', (_name, definition) => {
    expect(fixedModels(definition)).toBeUndefined();
  });
});
