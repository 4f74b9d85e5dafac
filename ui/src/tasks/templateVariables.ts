// Template variables of a task definition: their shapes, the substitution of their values into
// the definition, and the models a definition names directly. Pure: no React, no plugins.
import { appLog } from '../telemetry/logger';
import { isPlainObject, type JsonObject, type TaskDefinition } from './taskDefinition';

export { isPlainObject };

export interface ModelSlugType {
  provider?: string;
  author?: string;
  library?: string;
  pipeline_tag?: string;
}

export type StructuredType =
  | { model_slug: ModelSlugType }
  | { schema_column_name: { semantic_type?: string } }
  | { schema_column_name_array: { semantic_type?: string } }
  | { file_path: { extension?: string } }
  | { task_filters: { filter_types?: string[] } };

export interface TemplateVariableDefinition {
  label?: string;
  tooltip?: string;
  type?: string | StructuredType | JsonObject;
  default?: unknown;
  items?: { type?: string };
  minItems?: number;
  [more: string]: unknown;
}

export type TemplateDefinitions = Record<string, TemplateVariableDefinition>;

export class TemplateVariableError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TemplateVariableError';
  }
}

export const isListOfObjects = (value: unknown): value is JsonObject[] => Array.isArray(value) && value.every(isPlainObject);
export const isArrayOfArrays = (variable: TemplateVariableDefinition): boolean => variable.items?.type === 'array';
export const isArrayOfObjects = (variable: TemplateVariableDefinition): boolean =>
  variable.type === 'array' && variable.items?.type === 'object';
export const isTaskFiltersVariable = (variable: TemplateVariableDefinition): boolean =>
  isPlainObject(variable.type) && 'task_filters' in variable.type;
/** An empty list given for such a variable is replaced by its default. */
export const isDefaultWhenEmpty = (variable: TemplateVariableDefinition): boolean =>
  !isArrayOfObjects(variable) && !isTaskFiltersVariable(variable);

// A reference: a name of blanks, letters, digits, "-" and "_" in double braces.
const REFERENCE = /\{\{([ \tA-Za-z0-9_-]+)\}\}/g;
const HOLDS_REFERENCE = /\{\{[ \tA-Za-z0-9_-]+\}\}/;

/** True when the text names a variable in double braces. */
export const holdsVariableReference = (text: string): boolean => HOLDS_REFERENCE.test(text);

const typeOf = (value: unknown): string => typeof value;
const json = (value: unknown): string => JSON.stringify(value) ?? String(value);

function expectKind(value: unknown, kind: Kind, name: string): void {
  if (typeof value !== kind) {
    throw new TemplateVariableError(`Found unexpected value type ${typeOf(value)} for ${name} template variable - expected ${kind}`);
  }
}

function expectTextList(value: unknown, variable: TemplateVariableDefinition, name: string, listKind: string): void {
  if (!Array.isArray(value)) {
    throw new TemplateVariableError(`Value for ${name} template variable isn't an array - expected ${listKind}`);
  }
  const nested = isArrayOfArrays(variable);
  const entriesFit = nested
    ? value.every((entry) => Array.isArray(entry) && entry.every((item) => typeof item === 'string'))
    : value.every((entry) => typeof entry === 'string');
  const emptyAllowed = variable.minItems === 0;
  if (entriesFit && (value.length > 0 || emptyAllowed)) return;
  throw new TemplateVariableError(
    `Value for ${name} template variable isn't a ${emptyAllowed ? '' : 'non-empty '}string[]${nested ? '[]' : ''}`,
  );
}

const CORVANTA_SLUG = /^([^/:]+)\/([^/:]+):([^/:]+)$/;

function corvantaModelReference(value: string): JsonObject {
  const match = CORVANTA_SLUG.exec(value);
  if (!match) throw new Error("expected '<username>/<model>:<version>'");
  const [, username = '', model = '', version = ''] = match;
  if (!/^\d+$/.test(version)) throw new Error(`the version '${version}' is not a whole number`);
  return { model_ref: model, model_version: Number.parseInt(version, 10), username };
}

type Kind = 'string' | 'number' | 'boolean';
// Types whose value only needs to be of one kind, with the name their errors give.
const STRUCTURED_KINDS: Record<string, [Kind, string]> = {
  schema_column_name: ['string', 'SchemaColumnNameDefinition'],
  file_path: ['string', 'PathDefinition'],
};
const PLAIN_KINDS: Record<string, [Kind, string]> = {
  string: ['string', 'StringDefinition'],
  number: ['number', 'NumberDefinition'],
  boolean: ['boolean', 'BooleanDefinition'],
};

function resolveStructured(type: JsonObject, value: unknown, variable: TemplateVariableDefinition): unknown {
  const keys = Object.keys(type);
  const kind = keys.length === 1 ? keys[0] : undefined;
  const simple = kind !== undefined && Object.hasOwn(STRUCTURED_KINDS, kind) ? STRUCTURED_KINDS[kind] : undefined;
  if (simple) {
    expectKind(value, ...simple);
    return value;
  }
  switch (kind) {
    case 'model_slug': {
      const slug = isPlainObject(type.model_slug) ? type.model_slug : {};
      if (slug.provider === 'corvanta') {
        if (typeof value !== 'string') {
          throw new TemplateVariableError(`Found unexpected value type ${typeOf(value)} for CorvantaModelSlugDefintion template variable`);
        }
        try {
          return corvantaModelReference(value);
        } catch (error) {
          throw new TemplateVariableError(
            `Could not transform '${value}' CorvantaModelSlugDefintion value to CorvantaModelReferenceConfig: ${(error as Error).message}`,
          );
        }
      }
      if (slug.provider === 'huggingface') {
        expectKind(value, 'string', 'HuggingFaceModelSlugDefintion');
        return value;
      }
      throw new TemplateVariableError(`Found unsupported model_slug template ${json(type.model_slug)}`);
    }
    case 'schema_column_name_array':
      expectTextList(value, variable, 'SchemaColumnNameArrayDefinition', 'string[]');
      return value;
    case 'task_filters': {
      if (!isListOfObjects(value)) {
        throw new TemplateVariableError("Value for TaskFiltersDefinition template variable isn't an array of filters");
      }
      const spec = isPlainObject(type.task_filters) ? type.task_filters : {};
      const allowed = Array.isArray(spec.filter_types) ? (spec.filter_types as unknown[]).map(String) : [];
      for (const filter of value) {
        const filterType = filter.filter_type;
        if (typeof filterType !== 'string' || !allowed.includes(filterType)) {
          throw new TemplateVariableError(
            `Found task filter type ${json(filterType)}, which the template does not allow (allowed: ${allowed.join(', ')})`,
          );
        }
      }
      return value;
    }
    default:
      throw new TemplateVariableError(`Found unsupported template definition type ${json(type)}`);
  }
}

function resolvePlain(type: unknown, value: unknown, variable: TemplateVariableDefinition): unknown {
  const simple = typeof type === 'string' && Object.hasOwn(PLAIN_KINDS, type) ? PLAIN_KINDS[type] : undefined;
  if (simple) {
    expectKind(value, ...simple);
    return value;
  }
  switch (type) {
    case 'array':
      if (isArrayOfObjects(variable)) {
        if (!isListOfObjects(value)) {
          throw new TemplateVariableError("Value for ObjectArrayListDefinition template variable isn't an array of objects");
        }
        return value;
      }
      expectTextList(value, variable, 'ArrayListDefinition', 'string[]|string[][]');
      return value;
    case 'object':
      if (!isPlainObject(value)) {
        throw new TemplateVariableError(`Found unexpected value type ${typeOf(value)} for ObjectDefinition template variable - expected an object`);
      }
      return value;
    default:
      throw new TemplateVariableError(`Found unsupported template definition type ${json(type)}`);
  }
}

/** The value a variable takes: the given one or its default, checked against its type. */
export function resolveTemplateVariable(name: string, variable: TemplateVariableDefinition, given: unknown): unknown {
  let value = given;
  if (value === undefined) value = variable.default;
  else if (Array.isArray(value) && value.length === 0 && isDefaultWhenEmpty(variable) && variable.default !== undefined) {
    value = variable.default;
  }
  if (value === undefined) throw new TemplateVariableError(`Found template variable '${name}' but no value or default set`);
  if (value === null) return null;
  return isPlainObject(variable.type) ? resolveStructured(variable.type, value, variable) : resolvePlain(variable.type, value, variable);
}

/** A value's text where it stands inside a longer text: texts as they are, anything else as JSON. */
const textOf = (value: unknown): string => (typeof value === 'string' ? value : json(value));

function substituteText(text: string, template: TemplateDefinitions, values: Record<string, unknown>): unknown {
  const references = [...text.matchAll(REFERENCE)];
  const nameOf = (match: RegExpMatchArray) => (match[1] ?? '').trim();
  if (!references.some((match) => Object.hasOwn(template, nameOf(match)))) return text;
  const resolved = new Map<string, unknown>();
  const valueOf = (name: string) => {
    if (!resolved.has(name)) resolved.set(name, resolveTemplateVariable(name, template[name]!, values[name]));
    return resolved.get(name);
  };
  // A text that is only the reference takes the value itself, of whatever type.
  const [only] = references;
  if (references.length === 1 && only && only[0] === text) return valueOf(nameOf(only));
  return text.replace(REFERENCE, (whole, rawName: string) => {
    const name = rawName.trim();
    return Object.hasOwn(template, name) ? textOf(valueOf(name)) : whole;
  });
}

function walk(node: unknown, template: TemplateDefinitions, values: Record<string, unknown>): void {
  if (Array.isArray(node)) {
    node.forEach((entry, index) => {
      if (typeof entry === 'string') node[index] = substituteText(entry, template, values);
      else if (typeof entry === 'object' && entry !== null) walk(entry, template, values);
    });
  } else if (isPlainObject(node)) {
    for (const [key, entry] of Object.entries(node)) {
      if (typeof entry === 'string') node[key] = substituteText(entry, template, values);
      else if (typeof entry === 'object' && entry !== null) walk(entry, template, values);
    }
  }
}

/**
 * A deep copy of the definition without its `template`, with every reference to a declared
 * variable replaced by the variable's value; references to undeclared names stay as written.
 */
export function substituteTemplateVariables(definition: TaskDefinition, values: Record<string, unknown> | null | undefined): TaskDefinition {
  const copy = structuredClone(definition);
  const template = isPlainObject(copy.template) ? (copy.template as TemplateDefinitions) : {};
  delete copy.template;
  walk(copy, template, values ?? {});
  return copy;
}

export interface FixedModel {
  modelId: unknown;
  modelType?: 'HuggingFace';
}

/** The models the definition's algorithms name directly (not through a variable), or none. */
export function fixedModels(definition: TaskDefinition | null | undefined): FixedModel[] | undefined {
  const task = isPlainObject(definition?.task) ? definition.task : undefined;
  if (!task || !Array.isArray(task.algorithm)) return undefined;
  const models: FixedModel[] = [];
  for (const algorithm of task.algorithm) {
    if (!isPlainObject(algorithm) || !isPlainObject(algorithm.arguments)) continue;
    const modelId = algorithm.arguments.model_id;
    if (modelId === undefined || modelId === null) continue;
    if (typeof modelId === 'string' && holdsVariableReference(modelId)) continue;
    if (typeof algorithm.name === 'string' && algorithm.name.includes('corvanta.')) {
      models.push({ modelId, modelType: 'HuggingFace' });
    } else {
      appLog.warn('Custom model found with unknown model type');
      models.push({ modelId });
    }
  }
  return models.length > 0 ? models : undefined;
}
