import { describe, expect, it } from 'vitest';
import { connectionErrorText, INTERNET_ERROR, NO_CONNECTION, progressDisplay, RATE_LIMITED, SERVER_TROUBLE } from './startScreen';

describe('progressDisplay', () => {
  it.each([
    // progress, bar value (undefined: indeterminate), label
    [undefined, undefined, 'Connecting to Corvanta'],
    [{}, undefined, 'Connecting to Corvanta'],
    [{ progressPercentage: 50, error: 'Download failed' }, undefined, 'Connecting to Corvanta'],
    [{ stage: 'checking', progressPercentage: 37.8 }, 37, 'Checking installed files (37%)'],
    [{ stage: 'checking' }, 0, 'Checking installed files (0%)'],
    [{ progressPercentage: 100 }, 95, 'Starting Orchestrator'],
    [{ progressPercentage: 90 }, 85.5, 'Extracting Orchestrator (85%)'],
    [{ progressPercentage: 50 }, 47.5, 'Downloading Orchestrator (47%)'],
    [{ progressPercentage: 0 }, 0, 'Downloading Orchestrator (0%)'],
    [{ progressPercentage: 99.9 }, 94.905, 'Downloading Orchestrator (94%)'],
    [{ progressPercentage: 90.5 }, 85.975, 'Downloading Orchestrator (85%)'],
    [{ progressPercentage: Number.NaN }, undefined, 'Connecting to Corvanta'],
  ])('%j shows %s with "%s"', (progress, value, label) => {
    const shown = progressDisplay(progress);
    expect(shown.label).toBe(label);
    if (value === undefined) expect(shown.value).toBeUndefined();
    else expect(shown.value).toBeCloseTo(value, 6);
  });
});

describe('connectionErrorText', () => {
  const failed = new Error('HTTP 503');
  it.each([
    ['every check fine', { hubResponseStatusCode: 200, amResponseStatusCode: 200 }, undefined],
    ['the internet before everything', { internetConnectionError: failed, hubError: failed, hubResponseStatusCode: 403 }, INTERNET_ERROR],
    ['hub 403', { hubError: failed, hubResponseStatusCode: 403, amResponseStatusCode: 200 }, RATE_LIMITED],
    ['hub 503, access manager healthy', { hubError: failed, hubResponseStatusCode: 503, amResponseStatusCode: 200 }, SERVER_TROUBLE],
    ['hub 500', { hubError: failed, hubResponseStatusCode: 500 }, SERVER_TROUBLE],
    ['hub 404', { hubError: failed, hubResponseStatusCode: 404 }, NO_CONNECTION],
    ['hub unreachable (no status)', { hubError: failed, amResponseStatusCode: 200 }, NO_CONNECTION],
    ['hub unreachable, access manager 503', { hubError: failed, amError: failed, amResponseStatusCode: 503 }, SERVER_TROUBLE],
    ['hub 403 and access manager 503: the hub decides', { hubError: failed, hubResponseStatusCode: 403, amError: failed, amResponseStatusCode: 503 }, RATE_LIMITED],
    // The healthy hub's 200 says nothing about the failing access manager.
    ['hub healthy, access manager 503', { hubResponseStatusCode: 200, amError: failed, amResponseStatusCode: 503 }, SERVER_TROUBLE],
    ['hub healthy, access manager 403', { hubResponseStatusCode: 200, amError: failed, amResponseStatusCode: 403 }, RATE_LIMITED],
  ])('%s', (_case, connectivity, text) => {
    expect(connectionErrorText(connectivity)).toBe(text);
  });
});
