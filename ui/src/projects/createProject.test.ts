import { describe, expect, it, vi } from 'vitest';
import { compactNumber, huggingFaceModelPage, huggingFaceModelsPath, modelVariableOf, planCreate, taskTemplatesPath, updatedLabel } from './createProject';
import { offeredTaskTypes } from '../tasks/taskTypes';

describe('project creation', () => {
  it.each([
    ['ada', undefined, [], '', '/api/task-templates?username=ada%2Ccorvanta&type='],
    ['ada', 'corvanta,partner', ['text-generation', 'ehr-search'], 'eye scan', '/api/task-templates?username=ada%2Ccorvanta%2Cpartner&type=text-generation%2Cehr-search&title=eye+scan'],
    ['ada', '', ['data-transfer'], '', '/api/task-templates?username=ada%2Ccorvanta&type=data-transfer'],
  ])('template search of %s (flag %j, types %j, title %j)', (user, flag, types, title, path) => {
    expect(taskTemplatesPath(user, flag, types, title)).toBe(path);
  });

  it.each([
    [{}, 'https://hf.test/api/models?limit=10&sort=likes&direction=-1&full=true'],
    [{ library: 'transformers', pipeline_tag: 'text-generation', search: 'llama 3/8b', author: 'meta' }, 'https://hf.test/api/models?library=transformers&pipeline_tag=text-generation&limit=10&sort=likes&direction=-1&search=llama%203%2F8b&full=true&author=meta'],
    [{ library: '', search: '' }, 'https://hf.test/api/models?limit=10&sort=likes&direction=-1&full=true'],
  ])('Hugging Face query %j', (args, path) => {
    expect(huggingFaceModelsPath('https://hf.test', args)).toBe(path);
  });

  it('finds the first model variable and its defaults', () => {
    const definition = {
      template: {
        rounds: { type: 'integer' },
        model: { label: 'Model', type: { model_slug: { provider: 'huggingface', pipeline_tag: 'text-generation' } } },
        other: { type: { model_slug: { provider: 'x' } } },
      },
    };
    expect(modelVariableOf(definition)).toEqual({ name: 'model', provider: 'huggingface', pipeline_tag: 'text-generation', label: 'Model', author: undefined, library: 'transformers' });
    expect(modelVariableOf({ template: { rounds: { type: 'integer' } } })).toBeUndefined();
    expect(modelVariableOf(undefined)).toBeUndefined();
  });

  const values = { name: 'P', taskTemplateId: 't1' };

  it.each([
    ['a chosen fixed model', { required: true, selectedModelId: 'org/m', modelDefault: false, modelSlugVariable: 'model' }, { template: { a: 1 } }, { post: { ...values, templateVariables: { model: { value: 'org/m', mode: 'fixed' } } } }, 1],
    ['a model chosen later', { required: false, selectedModelId: 'org/m', modelDefault: true, modelSlugVariable: 'model' }, { template: { a: 1 } }, { post: { ...values, templateVariables: { model: { value: 'org/m', mode: 'default' } } } }, 1],
    ['no model chosen', { required: false, modelDefault: true, modelSlugVariable: 'model' }, { template: { a: 1 } }, { post: values }, 0],
    ['no model variable', undefined, undefined, { post: values }, 0],
    ['a template read without its definition', { required: true, selectedModelId: 'org/m', modelDefault: false, modelSlugVariable: 'model' }, { id: 't1' }, { failure: 'template-unreadable' }, 1],
    ['an unreadable template', { required: true, selectedModelId: 'org/m', modelDefault: false, modelSlugVariable: 'model' }, undefined, { failure: 'template-unreadable' }, 1],
  ])('%s', async (_name, choice, template, plan, reads) => {
    const read = vi.fn(async () => template as never);
    expect(await planCreate(values, choice, read)).toEqual(plan);
    expect(read).toHaveBeenCalledTimes(reads);
  });

  it('offers the task types by display name without OCT scan segmentation', () => {
    const names = offeredTaskTypes().map((type) => type.displayName);
    expect(names).toHaveLength(13);
    expect(names).not.toContain('OCT scan segmentation');
    expect([...names].sort((a, b) => a.localeCompare(b))).toEqual(names);
  });

  it.each([
    ['2026-12-27T08:00:00', 'Updated Today'],
    ['2026-12-26T23:00:00', 'Updated Yesterday'],
    ['2026-03-04T10:00:00', 'Updated 4 Mar'],
    ['nonsense', undefined],
    [undefined, undefined],
  ])('model date %s → %s', (date, label) => {
    expect(updatedLabel(date, new Date('2026-12-27T12:00:00'))).toBe(label);
  });

  it('shows counts compactly and links a model to its page', () => {
    expect([compactNumber(950), compactNumber(98_000), compactNumber(1_250_000), compactNumber(undefined)]).toEqual(['950', '98K', '1.3M', undefined]);
    expect(huggingFaceModelPage('https://hf.test', 'org/llm 7b')).toBe('https://hf.test/org/llm%207b');
  });
});
