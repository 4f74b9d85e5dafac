import { describe, expect, it } from 'vitest';
import { initialConnectionState } from '../orchestrator/connectionContext';
import { PodState } from '../orchestrator/client';
import { datasetStatusFromPod, orchestratorError, type LoadingLocalPodData } from './datasetStatus';
import { deriveEhrConfig, ehrConfigsEqual, refreshEhrConfig } from './ehrConfig';
import { podConfig } from './testing/standIns';

const { NOT_RUNNING, STARTING, READY } = PodState;
const other: LoadingLocalPodData = { name: 'other', status: 'connecting' };
const self: LoadingLocalPodData = { name: 'a', status: 'connecting' };

describe('a dataset status from the pod', () => {
  it.each([
    ['disabled, not loading', { podState: READY, datasetDisabled: true }, 'offline'],
    ['disabled while it loads itself', { podState: READY, datasetDisabled: true, loadingLocalPodData: self }, 'loading'],
    ['a stopped pod with an error', { podState: NOT_RUNNING, podError: 'boom', loadingLocalPodData: self }, 'error'],
    ['another dataset loading on a ready pod', { podState: READY, loadingLocalPodData: other }, 'online'],
    ['the pod starting for every dataset', { podState: READY, loadingLocalPodData: { status: 'connecting' } }, 'loading'],
    ['no state yet', { podState: undefined }, 'loading'],
    ['starting', { podState: STARTING }, 'loading'],
    ['ready', { podState: READY }, 'online'],
    ['stopped without an error', { podState: NOT_RUNNING }, 'offline'],
  ] as const)('%s', (_case, input, status) => {
    expect(datasetStatusFromPod({ datasetName: 'a', ...input })).toBe(status);
  });
});

describe('the orchestrator error', () => {
  const stopped = (relaunchEnabled: boolean) => ({
    ...initialConnectionState,
    supervisor: { state: { status: 'stopped' as const, attempts: 3, relaunchEnabled }, attempts: 3, lastExit: null },
  });
  it.each([
    ['a start-up error wins', { ...stopped(true), orchestratorStartupError: 'SDK failed', orchestratorLost: true }, 'SDK failed'],
    ['gave up relaunching', { ...stopped(true), orchestratorLost: true }, 'The orchestrator kept stopping and could not be restarted. Restart the app.'],
    ['stopped', stopped(false), 'The orchestrator stopped. Restart the app.'],
    ['lost', { ...initialConnectionState, orchestratorLost: true }, 'Could not connect to the orchestrator. Restart the app.'],
    ['none', initialConnectionState, undefined],
  ])('%s', (_case, connection, text) => {
    expect(orchestratorError(connection)).toBe(text);
  });
});

describe('the site EHR configuration', () => {
  it('derives the standalone record, or NextGen pairing, or nothing', () => {
    expect(deriveEhrConfig({ provider: 'epic r4', audience: 'https://f/r4', listResourceIds: ['1'] }, true, 'https://ng')).toEqual({
      base_url: 'https://f/r4',
      provider: 'epic r4',
      list_resource_ids: ['1'],
    });
    expect(deriveEhrConfig({ provider: 'unknown vendor', audience: 'https://f' }, false, undefined)).toBeUndefined();
    expect(deriveEhrConfig({}, true, 'https://ng')).toEqual({ provider: 'nextgen enterprise', base_url: 'https://ng' });
    expect(deriveEhrConfig({}, false, 'https://ng')).toBeUndefined();
  });

  it('compares without null members and with an absent resource list as empty', () => {
    expect(ehrConfigsEqual({ base_url: 'x', list_resource_ids: [] }, { base_url: 'x', provider: null })).toBe(true);
    expect(ehrConfigsEqual({ base_url: 'x' }, { base_url: 'y' })).toBe(false);
  });

  it('refreshes a missing or stale configuration and leaves an equal one', () => {
    const derived = { base_url: 'https://f', provider: 'epic r4' };
    expect(refreshEhrConfig(podConfig([]), derived)?.reason).toBe('missing');
    expect(refreshEhrConfig(podConfig([], { ehr_config: { base_url: 'https://old' } }), derived)?.reason).toBe('stale');
    expect(refreshEhrConfig(podConfig([], { ehr_config: { ...derived, list_resource_ids: null } }), derived)).toBeUndefined();
    expect(refreshEhrConfig(podConfig([]), undefined)).toBeUndefined();
  });
});
