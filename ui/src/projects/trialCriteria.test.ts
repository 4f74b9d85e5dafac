import { describe, expect, it } from 'vitest';
import { criteriaOfRows, parameterOptions, parseTrialCriteriaCsv, rowsOfCriteria, TrialCriteriaError, uploadErrorMessage } from './trialCriteria';

describe('trial criteria CSV', () => {
  it.each([
    ['types compared trimmed and lower-cased, stored lower-cased', 'type,description\nInclusion ,Adults\nEXCLUSION,"Pregnant, or nursing"\n', [
      { type: 'inclusion', description: 'Adults', parameterNames: [''] },
      { type: 'exclusion', description: 'Pregnant, or nursing', parameterNames: [''] },
    ]],
    ['empty lines skipped, extra columns ignored, headers trimmed', '\ntype , description,notes\n\ninclusion,Age over 18,x\n\n', [{ type: 'inclusion', description: 'Age over 18', parameterNames: [''] }]],
    ['Windows line ends', 'type,description\r\nexclusion,Smokers\r\n', [{ type: 'exclusion', description: 'Smokers', parameterNames: [''] }]],
  ])('accepts %s', (_name, text, rows) => {
    expect(parseTrialCriteriaCsv(text)).toEqual(rows);
  });

  it.each([
    ['an empty file', '', 'CSV must have a header row and at least one data row.'],
    ['a header only', 'type,description\n', 'CSV must have a header row and at least one data row.'],
    ['a missing column', 'kind,description\ninclusion,Adults\n', 'CSV is missing required columns: "type". Found: kind, description'],
    ['both columns missing', 'a,b\n1,2\n', 'CSV is missing required columns: "type", "description". Found: a, b'],
    ['a type outside the two', 'type,description\ninclusion,Adults\nmaybe,Children\n', '"type" column found value "maybe" that isn\'t one of: inclusion/exclusion.'],
    ['an empty type', 'type,description\n,Adults\n', '"type" column found value "" that isn\'t one of: inclusion/exclusion.'],
  ])('refuses %s', (_name, text, message) => {
    expect(() => parseTrialCriteriaCsv(text)).toThrow(new TrialCriteriaError(message));
  });

  it('names a failed upload by its cause', () => {
    expect(uploadErrorMessage(new TrialCriteriaError('CSV must have a header row and at least one data row.'))).toBe('CSV must have a header row and at least one data row.');
    expect(uploadErrorMessage(new DOMException('gone', 'NotReadableError'))).toBe('Failed to read file.');
    expect(uploadErrorMessage(new TypeError('boom'))).toBe('Unknown error');
    expect(uploadErrorMessage('boom')).toBe('Unknown error');
  });
});

describe('criteria rows', () => {
  it('gives a criterion without parameters one empty choice, and stores only chosen ones', () => {
    const rows = rowsOfCriteria([
      { type: 'inclusion', description: 'Adults', eligibilityCriteriaTaskArgumentRefs: [] },
      { type: 'exclusion', description: 'Smokers', eligibilityCriteriaTaskArgumentRefs: ['smoking', 'age'] },
    ]);
    expect(rows.map((row) => row.parameterNames)).toEqual([[''], ['smoking', 'age']]);
    rows[1]!.parameterNames.push('');
    expect(criteriaOfRows(rows)).toEqual([
      { type: 'inclusion', description: 'Adults', eligibilityCriteriaTaskArgumentRefs: [] },
      { type: 'exclusion', description: 'Smokers', eligibilityCriteriaTaskArgumentRefs: ['smoking', 'age'] },
    ]);
  });
});

describe('criteria parameters', () => {
  const definition = {
    template: { min_age: { label: 'Minimum age' }, smoker: {} },
    worker: {
      background: { steps: [{ task: 'load', name: 'load' }] },
      interactive: { steps: [{ task: 'criteria_matching', name: 'match' }, { task: 'criteria_matching', name: 'other' }] },
    },
    config: {
      load: { path: '{{ min_age }}' },
      match: { age: '>= {{ min_age }}', smoking: '{{smoker}}', fixed: 'yes', count: 3, twice: '{{ min_age }}' },
      other: { later: '{{ later }}' },
    },
  };

  it('reads the first matching step: labels from the variable, else the entry key; used names kept', () => {
    expect(parameterOptions(definition, ['', 'legacy', 'smoker'])).toEqual([
      { value: 'min_age', label: 'Minimum age' },
      { value: 'smoker', label: 'smoking' },
      { value: 'legacy', label: 'legacy' },
    ]);
  });

  it('offers only the used names without a matching step', () => {
    expect(parameterOptions({ worker: { background: { steps: [{ task: 'load', name: 'load' }] } } }, ['kept'])).toEqual([{ value: 'kept', label: 'kept' }]);
    expect(parameterOptions(undefined)).toEqual([]);
  });
});
