import { describe, expect, it } from 'vitest';
import {
  getLocalStorageTemplateVariableFromTask,
  getLocalStorageTemplateVariablesFromTask,
  runParametersKey,
  saveLocalTaskRunStorageTemplateVariables,
} from './runParameters';

const key = runParametersKey('ann');
const stored = () => JSON.parse(localStorage.getItem(key)!) as Record<string, Record<string, Record<string, unknown>>>;

describe('run parameter store', () => {
  it('merges a new entry deeply but overwrites variables, filters and datasets as they are', () => {
    localStorage.setItem(key, JSON.stringify({
      p1: {
        t1: { name: 'Run A', createdAt: '2026-01-01', templateVariables: { a: 1, b: 2 }, datasetFilters: { AGE: [1, 2] }, podIdentifiers: ['ann/x'],
              results: { summary: 'ok', rows: 3 } },
        t2: { name: 'other' },
      },
      p2: { t9: { name: 'kept' } },
    }));
    saveLocalTaskRunStorageTemplateVariables({
      username: 'ann', projectId: 'p1', taskId: 't1', taskName: 'Run B', templateVariables: { a: 5 }, taskResult: { rows: 4 },
    });
    expect(stored()).toEqual({
      p1: {
        t1: { name: 'Run B', createdAt: '2026-01-01', templateVariables: { a: 5 }, results: { summary: 'ok', rows: 4 } },
        t2: { name: 'other' },
      },
      p2: { t9: { name: 'kept' } },
    });
  });

  it.each([
    ['nothing stored', null],
    ['text that is not JSON', '{broken'],
    ['a list', '[1,2]'],
  ])('starts from an empty object when it finds %s', (_name, text) => {
    if (text !== null) localStorage.setItem(key, text);
    saveLocalTaskRunStorageTemplateVariables({ username: 'ann', projectId: 'p1', taskId: 'inProgress', taskName: 'Run' });
    expect(stored()).toEqual({ p1: { inProgress: { name: 'Run' } } });
  });

  it('never writes through a prototype member', () => {
    saveLocalTaskRunStorageTemplateVariables({
      username: 'ann', projectId: 'p1', taskId: 't1', templateVariables: JSON.parse('{"__proto__": {"polluted": true}, "a": 1}') as Record<string, unknown>,
    });
    saveLocalTaskRunStorageTemplateVariables({ username: 'ann', projectId: '__proto__', taskId: 't1', taskName: 'x' });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(getLocalStorageTemplateVariableFromTask({ username: 'ann', projectId: 'p1', taskId: 't1', templateVariable: 'a' })).toBe(1);
  });

  it('reads an entry without its legacy dataset, naming that dataset as the identifier', () => {
    localStorage.setItem(key, JSON.stringify({
      p1: {
        old: { name: 'Old', dataset: { podOwner: 'bob', name: 'retina' }, templateVariables: { t: 0.5 } },
        new: { name: 'New', dataset: { podOwner: 'bob', name: 'retina' }, podIdentifiers: ['ann/a', 'ann/b'] },
      },
    }));
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'ann', projectId: 'p1', taskId: 'old' })).toEqual({
      name: 'Old', podIdentifiers: ['bob/retina'], templateVariables: { t: 0.5 },
    });
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'ann', projectId: 'p1', taskId: 'new' })?.podIdentifiers).toEqual(['ann/a', 'ann/b']);
    expect(getLocalStorageTemplateVariableFromTask({ username: 'ann', projectId: 'p1', taskId: 'old', templateVariable: 't' })).toBe(0.5);
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'ann', projectId: 'p1', taskId: 'none' })).toBeUndefined();
    expect(getLocalStorageTemplateVariablesFromTask({ username: 'bob', projectId: 'p1', taskId: 'old' })).toBeUndefined();
  });
});
