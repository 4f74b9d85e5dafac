import { describe, expect, it } from 'vitest';
import { countText, editDecision, templateFileName, templateFormErrors, templateListPath, templateSlug, withTemplateSearch, withTemplateTypes, initialTemplateFilters, templatePath } from './templates';

describe('task templates', () => {
  it.each([
    ["Émile's  Retina Model!", 'emiles-retina-model'],
    ['  Tabular  classifier v2 ', 'tabular-classifier-v2'],
    ['Ünïcödé_and-dashes', 'unicodeanddashes'],
    ['!!!', ''],
  ])('slug of %j', (title, slug) => {
    expect(templateSlug(title)).toBe(slug);
  });

  it.each([
    ['ann', 'retina', 3, 'ann-retina-v3.yaml'],
    [undefined, 'retina', 3, 'retina-v3.yaml'],
    ['ann', undefined, undefined, 'ann-task-template.yaml'],
    [undefined, '', 0, 'task-template-v0.yaml'],
  ])('download name for %s, %s, %s', (user, slug, version, name) => {
    expect(templateFileName(user, slug, version)).toBe(name);
  });

  it('asks for the list with its parameters in order; a search clears the types and goes to the first page', () => {
    let filters = withTemplateTypes(initialTemplateFilters(), ['image-classification', 'text-generation']);
    filters = { ...filters, page: 3 };
    expect(templateListPath(filters, 'ada')).toBe('/api/task-templates?offset=16&limit=8&username=ada%2Ccorvanta&type=image-classification%2Ctext-generation');
    filters = withTemplateSearch(filters, 'retina');
    expect(filters.types).toEqual([]);
    expect(templateListPath(filters, 'ada')).toBe('/api/task-templates?offset=0&limit=8&title=retina&username=ada%2Ccorvanta');
    expect(templatePath('ann/x', 'a?b')).toBe('/api/task-templates/ann%2Fx/a%3Fb');
  });

  it.each([
    [undefined, ''],
    [0, 'No tasks'],
    [1, '1 task'],
    [9, '9 tasks'],
  ])('count %s', (total, text) => {
    expect(countText(total)).toBe(text);
  });

  const stored = { title: 'T', description: 'D', type: 'image-classification', template: { task: { a: 1 } }, tags: ['Training'] };
  it.each([
    ['nothing changed', { ...stored }, { kind: 'nothing' }],
    ['only a tag added', { ...stored, tags: ['Training', 'Evaluation'] }, { kind: 'tags', tags: ['Training', 'Evaluation'] }],
    ['the definition changed', { ...stored, template: { task: { a: 2 } } }, { kind: 'version', body: { title: 'T', description: 'D', type: 'image-classification', template: { task: { a: 2 } }, tags: ['Training'] } }],
    ['the description and tags changed', { ...stored, description: 'E', tags: [] }, { kind: 'version', body: { title: 'T', description: 'E', type: 'image-classification', template: { task: { a: 1 } }, tags: [] } }],
    ['an unknown type', { ...stored, type: 'magic' }, { kind: 'invalid-type' }],
  ])('an edit where %s', (_name, form, decision) => {
    expect(editDecision(stored, form)).toEqual(decision);
  });

  it('a stored template without tags counts as none', () => {
    expect(editDecision({ ...stored, tags: null }, { ...stored, tags: [] })).toEqual({ kind: 'nothing' });
  });

  it('names every missing field', () => {
    expect(templateFormErrors({ title: ' ', type: '', tags: [], description: '', templateText: '\n' })).toEqual({
      title: 'Please enter a task name',
      description: 'Please enter a task description',
      type: 'Please select a task type',
      templateText: 'Please paste or upload a task template (YAML)',
      tags: 'Please select at least one tag',
    });
  });
});
