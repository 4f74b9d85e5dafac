import { describe, expect, it } from 'vitest';
import {
  creditsColour,
  customLimitProblem,
  defaultSubtitle,
  effectiveLimit,
  creditsTooltip,
  encodeModelValue,
  hasRemainingModelInferenceUsage,
  modelInferenceUsage,
  modelLimitsPagePath,
  modelUsagePath,
  percentageText,
  usageShare,
  type ProjectLimit,
} from './usage';

const inference = (limit: number | null | undefined, totalUsage: number | null | undefined, extra: Partial<ProjectLimit> = {}): ProjectLimit => ({ resourceType: 'MODEL_INFERENCE', limit, totalUsage, ...extra });

describe('modelInferenceUsage', () => {
  it.each([
    ['the entry with the least left', [inference(20, 10, { id: 'ten' }), inference(5, 2, { id: 'three' })], 'three'],
    ['the first entry on a tie', [inference(10, 7, { id: 'first' }), inference(13, 10, { id: 'second' })], 'first'],
    ['an entry past its limit before one within', [inference(10, 4, { id: 'within' }), inference(5, 9, { id: 'past' })], 'past'],
    ['only model inference entries', [{ resourceType: 'STORAGE', limit: 1, totalUsage: 1, id: 'storage' }, inference(100, 1, { id: 'model' })], 'model'],
    ['only entries with both a limit and a usage', [inference(null, 0, { id: 'unlimited' }), inference(3, undefined, { id: 'unread' }), inference(50, 49, { id: 'set' })], 'set'],
  ])('picks %s', (_case, limits, id) => {
    expect(modelInferenceUsage(limits)?.id).toBe(id);
  });

  it.each([[undefined], [null], [[]], [[inference(null, 3)]], [[{ resourceType: 'STORAGE', limit: 1, totalUsage: 0 }]]])('is none for %j', (limits) => {
    expect(modelInferenceUsage(limits as ProjectLimit[] | undefined)).toBeUndefined();
  });

  it('leaves runs allowed only while usage is below the limit, unset without one', () => {
    expect(hasRemainingModelInferenceUsage(modelInferenceUsage([inference(7, 6)]))).toBe(true);
    expect(hasRemainingModelInferenceUsage(modelInferenceUsage([inference(7, 7)]))).toBe(false);
    expect(hasRemainingModelInferenceUsage(modelInferenceUsage([]))).toBeUndefined();
  });
});

describe('usage share and colours', () => {
  it.each([
    [7, 7, true, 100],
    [3, 4, false, 75],
    [12, 5, true, 100],
    [0, 0, true, 100],
    [5, undefined, false, 0],
    [5, null, false, 0],
  ])('usage %d against %s', (usage, limit, reached, percentage) => {
    expect(usageShare(usage, limit)).toEqual({ isLimitReached: reached, percentage });
  });

  it.each([
    [50, '50'],
    [100 / 3, '33.3'],
    [99.96, '100'],
    [0.04, '0'],
  ])('shows %d %% as %s', (value, text) => {
    expect(percentageText(value)).toBe(text);
  });

  it.each([
    [0, 'purple'],
    [74.9, 'purple'],
    [75, 'yellow'],
    [99.9, 'yellow'],
    [100, 'pink'],
  ] as const)('colours %d %% %s', (percentage, colour) => {
    expect(creditsColour(percentage)).toBe(colour);
  });

  it('names the owner in the tooltip once the limit is reached', () => {
    expect(creditsTooltip(true, 'olga')).toBe('Contact the project owner olga to request additional inference credits');
    expect(creditsTooltip(false, 'olga')).toBe('Total number of model inferences used in this project');
  });
});

describe('limit request paths', () => {
  it.each([
    ['ada/resnet:3', '/api/projects/p1/limits/models/ada/resnet:3'],
    ['ada/what?sortKey=x:1', '/api/projects/p1/limits/models/ada/what%3FsortKey%3Dx:1'],
    ['ada/net#frag:2', '/api/projects/p1/limits/models/ada/net%23frag:2'],
    ['o%2Fx/net 50%:1', '/api/projects/p1/limits/models/o%252Fx/net%2050%25:1'],
  ])('keeps %s inside the path', (model, path) => {
    const page = modelLimitsPagePath('p1', model, { page: 2, sortKey: 'usage', sortOrder: 'asc' });
    const url = new URL(page, 'https://hub.test');
    expect(url.pathname).toBe(path);
    expect(url.hash).toBe('');
    expect([...url.searchParams]).toEqual([
      ['offset', '10'],
      ['limit', '10'],
      ['sortKey', 'usage'],
      ['sortOrder', 'asc'],
    ]);
  });

  it('encodes the usage path the same way and keeps the separators', () => {
    expect(encodeModelValue('a b/c:d')).toBe('a%20b/c:d');
    expect(modelUsagePath('p 1', 'ada/x?:1')).toBe('/api/projects/p%201/usage/models/ada/x%3F:1');
  });
});

describe('one model’s limits', () => {
  it('uses the collaborator’s own limit, else the default, else none', () => {
    expect(effectiveLimit({ granteeUsername: 'a', limit: 5 }, 100)).toBe(5);
    expect(effectiveLimit({ granteeUsername: 'a', limit: null }, 100)).toBe(100);
    expect(effectiveLimit({ granteeUsername: 'a' }, null)).toBeUndefined();
  });

  it.each([
    ['no-models', 100, '--'],
    ['failed', 100, 'N/A'],
    ['loaded', 1500, `${(1500).toLocaleString()} inferences/user`],
    ['loaded', null, 'Unlimited inferences/user'],
  ] as const)('sub-titles %s with default %s', (state, value, text) => {
    expect(defaultSubtitle(state, value)).toBe(text);
  });

  it.each([
    ['12', 12, ''],
    ['20', 12, ''],
    ['11', 12, 'Limit is lower than usage'],
    ['0', undefined, ''],
    ['', 0, 'Please enter a valid number'],
    ['x', 0, 'Please enter a valid number'],
    ['-1', 0, 'Please enter a valid number'],
  ])('refuses %j against a usage of %s with %j', (text, usage, problem) => {
    expect(customLimitProblem(text, usage)).toBe(problem);
  });
});
