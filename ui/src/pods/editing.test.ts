import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { datasetNames, editDatasetSchema, removeDatasetFromPodConfig, setDatasetEnabled } from './editing';
import type { LocalPodData } from './types';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
});
afterEach(() => plugins.restore());

const DATA: LocalPodData = {
  podName: 'p',
  hostname: 'h',
  podConfig: {
    name: 'p',
    username: 'alice',
    datasources: [
      { name: 'a', datasource: 'CSVSource', data_config: { force_stypes: { categorical: ['x', 'y'], text: ['z'] }, column_descriptions: { x: 'X' } } },
      { name: 'b', datasource: 'CSVSource' },
    ],
  },
  podUserInputs: { a: { name: 'A' }, b: { name: 'B', enabled: false } },
};

describe('editing a pod record', () => {
  it('never changes the record it is given', () => {
    const before = structuredClone(DATA);
    setDatasetEnabled(DATA, 'b', true);
    removeDatasetFromPodConfig(DATA, 'a');
    editDatasetSchema(DATA, 'a', { text: ['x'] }, { z: 'Z' });
    expect(DATA).toEqual(before);
  });

  it('toggles a dataset, and refuses without inputs', async () => {
    expect(setDatasetEnabled(DATA, 'b', true)).toEqual({ a: { name: 'A' }, b: { name: 'B', enabled: true } });
    expect(setDatasetEnabled({ ...DATA, podUserInputs: undefined }, 'b', true)).toBeUndefined();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(plugins.logs.map((l) => l.message)).toContain('Could not toggle enable status on dataset b with value true.');
  });

  it('removes a dataset; the last one leaves (null, {})', () => {
    const [config, inputs] = removeDatasetFromPodConfig(DATA, 'a');
    expect(datasetNames(config)).toEqual(['b']);
    expect(inputs).toEqual({ b: { name: 'B', enabled: false } });
    expect(removeDatasetFromPodConfig({ ...DATA, podConfig: config, podUserInputs: inputs }, 'b')).toEqual([null, {}]);
    const single = { ...DATA, podUserInputs: { selectedProperties: {}, selectedDataset: { id: 'csv' } } } as unknown as LocalPodData;
    expect(removeDatasetFromPodConfig(single, 'a')[1]).toEqual({});
  });

  it('moves columns between semantic types and replaces descriptions', () => {
    const config = editDatasetSchema(DATA, 'a', { text: ['x', 'z'], image: [] }, { x: 'new' });
    expect(config!.datasources![0]!.data_config).toEqual({ force_stypes: { categorical: ['y'], text: ['z', 'x'] }, column_descriptions: { x: 'new' } });
    expect(editDatasetSchema(DATA, 'a', undefined, {})!.datasources![0]!.data_config!.column_descriptions).toEqual({ x: 'X' });
    expect(editDatasetSchema({ ...DATA, podConfig: null }, 'a')).toBeNull();
  });
});
