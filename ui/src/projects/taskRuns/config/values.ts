// The values a run is configured with: the template's variables, the values shown for an item,
// and whether they are enough to run.
import { isPlainObject } from '../../../tasks/taskDefinition';
import type { TemplateDefinitions } from '../../../tasks/templateVariables';

/** The template's variables a run is configured with (the filters are not one of them). */
export function templateEntries(template: TemplateDefinitions | undefined): [string, TemplateDefinitions[string]][] {
  return Object.entries(template ?? {}).filter(([name, variable]) => name !== 'task_filters' && isPlainObject(variable));
}

/** The values shown: the stored value, else the variable's default (a boolean's is false). */
export function shownValues(template: TemplateDefinitions | undefined, stored: Record<string, unknown> | undefined): Record<string, unknown> {
  const values: Record<string, unknown> = {};
  for (const [name, variable] of templateEntries(template)) {
    if (stored && Object.hasOwn(stored, name) && stored[name] !== undefined) values[name] = stored[name];
    else if (variable.default !== undefined) values[name] = variable.default;
    else if (variable.type === 'boolean') values[name] = false;
  }
  return values;
}

const empty = (value: unknown) => value === undefined || value === null || value === '' || (Array.isArray(value) && value.length === 0);

/** Until the parameter rules land: every variable holds a value. */
export function isTaskConfigured(template: TemplateDefinitions | undefined, values: Record<string, unknown>): boolean {
  return templateEntries(template).every(([name]) => !empty(values[name]));
}
