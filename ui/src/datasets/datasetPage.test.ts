import { describe, expect, it, vi } from 'vitest';
import {
  archiveButton,
  archiveOrRestore,
  archiveConfirmText,
  cacheFilePath,
  cacheStateText,
  detailLines,
  changedFeatures,
  clearCacheButton,
  connectionAction,
  connectionButton,
  ehrRefreshButton,
  ehrRefreshSuccessText,
  ehrStatusLine,
  enabledDerivedDatasets,
  featureDataType,
  isOtherMachine,
  metricLine,
  ORCHESTRATOR_CONNECTING_STATUS,
  OTHER_MACHINE_CACHE,
  OTHER_MACHINE_STATUS,
  resolveTab,
  saveSchemaChanges,
  schemaEditArguments,
  schemaStatus,
  schemaTable,
  settingsBanner,
  shortenPath,
  type SettingsConditions,
} from './datasetPage';
import { FILE_SIZE, type FieldDefinition } from './fields';

describe('tabs', () => {
  it.each([
    ['settings', true, 'settings'],
    ['settings', false, 'schema'],
    ['info', false, 'info'],
    ['connected-projects', false, 'schema'],
    ['nonsense', true, 'schema'],
    [null, true, 'schema'],
  ])('view %s, owner %s gives %s', (view, owner, tab) => {
    expect(resolveTab(view, owner)).toBe(tab);
  });
});

describe('schema document', () => {
  const features = [{ featureName: 'age', dtype: 'int', semanticType: 'continuous' }];
  it.each([
    ['tables', { tables: [{ name: 't', features }] }],
    ['table', { table: { name: 't', features } }],
    ['a single table', { name: 't', features }],
  ])('reads the features from %s', (_shape, document) => {
    expect(schemaTable(document)?.features.map((feature) => feature.featureName)).toEqual(['age']);
  });

  it.each([
    [{ metadata: { schema_type: 'full' }, number_of_records: 3 }, 'full'],
    [{ metadata: { schema_type: 'full' }, number_of_records: 0 }, 'noData'],
    [{ metadata: { schema_type: 'partial', schema_generation_enabled: false } }, 'generationOff'],
    [{ metadata: { schema_type: 'full', schema_generation_enabled: false }, number_of_records: 2 }, 'full'],
    [{ metadata: { schema_type: 'empty' } }, 'empty'],
    [{}, 'empty'],
  ])('status of %j is %s', (document, status) => {
    expect(schemaStatus(document)).toBe(status);
  });

  it('shows an image feature by its mode names', () => {
    expect(featureDataType({ featureName: 'scan', dtype: 'object', semanticType: 'image', modes: [{ name: 'oct' }, { name: 'slo' }] })).toBe('oct, slo');
  });
});

describe('schema edit', () => {
  const table = {
    features: [
      { featureName: 'a', semanticType: 'text', description: 'first' },
      { featureName: 'b', semanticType: 'continuous' },
      { featureName: 'c', semanticType: 'text' },
    ],
  };

  it('edits that restore the stored values change nothing', () => {
    expect(changedFeatures(table, { a: { semanticType: 'text', description: 'first' }, b: { description: '' } })).toEqual([]);
  });

  it('groups changed names by type and keeps every changed description', () => {
    const changed = changedFeatures(table, { a: { semanticType: 'categorical' }, b: { semanticType: 'categorical' }, c: { description: 'third' } });
    expect(schemaEditArguments(changed)).toEqual({
      forceStypes: { categorical: ['a', 'b'], text: ['c'] },
      columnDescriptions: { a: 'first', b: '', c: 'third' },
    });
  });

  it.each([
    ['answers failure', async () => ({ success: false, error: 'pod refused' }), 'pod refused'],
    ['throws', async () => Promise.reject(new Error('gone')), 'gone'],
  ])('an edit that %s leaves the projects linked', async (_how, edit, error) => {
    const unlink = vi.fn(async () => undefined);
    await expect(saveSchemaChanges({ edit, unlink })).resolves.toEqual({ success: false, error });
    expect(unlink).not.toHaveBeenCalled();
  });

  it('unlinks after a successful edit', async () => {
    const order: string[] = [];
    await saveSchemaChanges({
      edit: async () => (order.push('edit'), { success: true }),
      unlink: async () => order.push('unlink'),
    });
    expect(order).toEqual(['edit', 'unlink']);
  });
});

describe('details and info', () => {
  it('shortens only paths over 50 characters', () => {
    const long = `/home/user/${'x'.repeat(30)}/data/file name é.csv`;
    expect(shortenPath(long)).toBe(`${long.slice(0, 25)}...${long.slice(-25)}`);
    expect(shortenPath('/data/v1.2')).toBe('/data/v1.2');
    expect(shortenPath('a'.repeat(50))).toBe('a'.repeat(50));
  });

  it.each([
    ['filesWithErrors', 3, 'Files With Errors', '3'],
    ['by_extension', { dcmFiles: 2, other: 1 }, 'By Extension', 'Dcm Files: 2, Other: 1'],
  ])('metric %s', (name, value, label, shown) => {
    expect(metricLine(name, value)).toEqual({ label, value: shown });
  });
});

const base: SettingsConditions = {
  archived: false,
  otherMachine: false,
  podBusy: false,
  taskRunning: false,
  derivedEnabled: false,
  baseDisabled: false,
  baseLoading: false,
  orchestratorLost: false,
  state: 'online',
};

describe('settings reasons', () => {
  it.each([
    ['online', true, 'takeOffline'],
    ['error', true, 'takeOffline'],
    ['error', false, undefined],
    ['offline', false, 'bringOnline'],
    ['loading', true, undefined],
    ['busy', true, undefined],
  ] as const)('state %s, enabled %s offers %s', (state, enabled, action) => {
    expect(connectionAction(state, enabled)).toBe(action);
  });

  it.each<[string, Partial<SettingsConditions>, { disabled: boolean; reason?: string }]>([
    ['nothing blocks', {}, { disabled: false }],
    ['archived', { archived: true }, { disabled: true }],
    ['task running', { taskRunning: true }, { disabled: true }],
    ['derived enabled', { derivedEnabled: true }, { disabled: true }],
    ['base disabled', { baseDisabled: true }, { disabled: true }],
    ['orchestrator lost', { orchestratorLost: true, taskRunning: true }, { disabled: true, reason: ORCHESTRATOR_CONNECTING_STATUS }],
    ['another machine', { otherMachine: true }, { disabled: true, reason: OTHER_MACHINE_STATUS }],
  ])('connection button: %s', (_name, conditions, expected) => {
    expect(connectionButton({ ...base, ...conditions }, 'takeOffline')).toEqual(expected);
  });

  it.each<[string, Partial<SettingsConditions>, string | undefined]>([
    ['nothing blocks', {}, undefined],
    ['another machine comes first', { otherMachine: true, taskRunning: true, state: 'offline', podBusy: true }, OTHER_MACHINE_CACHE],
    ['then a running task', { taskRunning: true, state: 'offline', podBusy: true }, 'A task is currently running. Please wait for it to finish before clearing the cache.'],
    ['then the state', { state: 'error', podBusy: true }, 'Dataset must be online to clear its cache.'],
    ['then the pod loading', { podBusy: true }, ORCHESTRATOR_CONNECTING_STATUS],
    ['or the orchestrator lost', { orchestratorLost: true }, ORCHESTRATOR_CONNECTING_STATUS],
  ])('clear cache: %s', (_name, conditions, reason) => {
    expect(clearCacheButton({ ...base, ...conditions }).reason).toBe(reason);
  });

  it.each<[Partial<SettingsConditions>, string | undefined]>([
    [{}, undefined],
    [{ otherMachine: true, podBusy: true }, 'This dataset is hosted on another machine. Its EHR data cannot be refreshed from within the desktop app.'],
    [{ podBusy: true }, 'Connecting to the orchestrator. You will be able to refresh EHR data once the connection is established.'],
  ])('EHR refresh %j', (conditions, reason) => {
    expect(ehrRefreshButton({ ...base, ...conditions }).reason).toBe(reason);
  });

  it.each<[Partial<SettingsConditions>, boolean]>([
    [{}, false],
    [{ derivedEnabled: true }, true],
    [{ derivedEnabled: true, archived: true }, false],
    [{ baseDisabled: true }, false],
    [{ baseDisabled: true, archived: true }, true],
    [{ baseLoading: true }, true],
  ])('archive button %j disabled: %s', (conditions, disabled) => {
    expect(archiveButton({ ...base, ...conditions }).disabled).toBe(disabled);
  });

  it.each([
    [{ name: 'scans' }, false, false, 'The dataset scans is currently processing.'],
    [{}, false, false, 'Connecting all datasets.'],
    [{ name: 'scans' }, true, true, 'A task is currently running.'],
    [undefined, false, false, undefined],
  ])('banner for loading %j, own action %s, task %s', (loading, own, task, start) => {
    const banner = settingsBanner({ loading, ownActionRunning: own, taskRunning: task });
    if (start === undefined) expect(banner).toBeUndefined();
    else expect(banner?.startsWith(start)).toBe(true);
  });

  it.each([
    [2, 'The dataset: scans is currently linked to 2 projects. Archiving this dataset will unlink it from those projects.'],
    [1, 'The dataset: scans is currently linked to 1 project. Archiving this dataset will unlink it from this project.'],
    [0, 'Archiving this dataset will unlink it from all projects and remove all previously granted usage permissions and roles. You can unarchive the dataset at a later time.'],
  ])('archive question for %i linked projects', (count, expected) => {
    expect(archiveConfirmText('scans', count)).toBe(expected);
  });

  it('another machine only once the pod has loaded and lacks the name', () => {
    const podData = { podConfig: { name: 'p', username: 'u', datasources: [{ name: 'scans', datasource: 'CSVSource' }] } };
    expect(isOtherMachine(false, podData, 'scans')).toBe(false);
    expect(isOtherMachine(false, podData, 'other')).toBe(true);
    expect(isOtherMachine(true, podData, 'other')).toBe(false);
  });

  it('lists enabled derived datasets only', () => {
    const podData = {
      podConfig: {
        name: 'p',
        username: 'u',
        datasources: [
          { name: 'base', datasource: 'CSVSource' },
          { name: 'f1', datasource: 'CSVSource', data_config: { datasource_args: { source_dataset: 'base' } }, datasource_details_config: { display_name: 'Filtered 1' } },
          { name: 'f2', datasource: 'CSVSource', data_config: { datasource_args: { source_dataset: 'base' } } },
        ],
      },
      podUserInputs: { f2: { enabled: false } },
    };
    expect(enabledDerivedDatasets(podData, 'base')).toEqual([{ name: 'f1', displayName: 'Filtered 1' }]);
  });
});

describe('cache and EHR texts', () => {
  const now = new Date(2026, 11, 27, 10, 0);
  it.each([
    [false, undefined, 'Cache empty. Clearing not required.'],
    [true, new Date(2026, 11, 27, 8, 5), 'Updated today 08:05'],
    [true, new Date(2026, 11, 26, 23, 59), 'Updated yesterday 23:59'],
    [true, new Date(2026, 11, 20, 7, 0), 'Updated 20 Dec 2026 07:00'],
    [true, null, undefined],
  ])('exists %s, modified %s', (exists, modified, expected) => {
    expect(cacheStateText(exists, modified, now)).toBe(expected);
  });

  it('builds the cache path under the home folder', () => {
    expect(cacheFilePath('/home/ana/', 'scans')).toBe('/home/ana/.corvanta/cache/datasets/scans_cache.sqlite');
  });

  it('shows the refresh status with grouping and failures', () => {
    const at = new Date(2026, 11, 3, 9, 7).toISOString();
    expect(ehrStatusLine({ requested_at: at, refetched: 12345, failing: 2 })).toBe('Refresh requested 3 Dec 09:07 — 12,345 records refetched since, 2 failing');
    expect(ehrStatusLine({ requested_at: at, refetched: 5, failing: 0 })).toBe('Refresh requested 3 Dec 09:07 — 5 records refetched since');
    expect(ehrStatusLine({ success: true })).toBeUndefined();
  });

  it.each([
    [{ applied: false, requested_at: new Date(2026, 0, 1, 14, 30).toISOString() }, 'A refresh was already requested at 14:30 and is still in effect.'],
    [{ applied: false }, 'A refresh was already requested and is still in effect.'],
    [{ applied: true, lineages_due: 0 }, 'Refresh recorded. No projects on this machine use EHR data, so no run will start.'],
    [{ applied: true, lineages_due: 3 }, 'EHR data will be fetched fresh. A run will start shortly unless one is already running.'],
  ])('refresh answer %j', (answer, expected) => {
    expect(ehrRefreshSuccessText(answer)).toBe(expected);
  });
});

describe('archive and restore', () => {
  const steps = (over: Partial<Parameters<typeof archiveOrRestore>[0]> = {}) => ({
    archive: true,
    otherMachine: false,
    post: vi.fn(async () => ({ ok: true })),
    toggle: vi.fn(async () => true as boolean | undefined),
    ...over,
  });

  it('switches the local dataset after the hub took the flag', async () => {
    const s = steps({ archive: false });
    await expect(archiveOrRestore(s)).resolves.toEqual({ step: 'done' });
    expect(s.post).toHaveBeenCalledWith({ archive: false });
    expect(s.toggle).toHaveBeenCalledWith({ datasetEnabledValue: true, datasetLoadingStatus: 'unarchiving' });
  });

  it("reports the hub's outcome for another machine's dataset without a toggle", async () => {
    const s = steps({ otherMachine: true, toggle: vi.fn(async () => undefined) });
    await expect(archiveOrRestore(s)).resolves.toEqual({ step: 'done' });
    expect(s.toggle).not.toHaveBeenCalled();
  });

  it.each([
    ['the hub refuses', { post: vi.fn(async () => ({ ok: false, error: 'HTTP 500' })) }, { step: 'hub', error: 'HTTP 500' }],
    ['the pod answers false', { toggle: vi.fn(async () => false) }, { step: 'pod' }],
    ['the pod throws', { toggle: vi.fn(async () => Promise.reject(new Error('x'))) }, { step: 'pod' }],
  ])('%s', async (_name, over, outcome) => {
    await expect(archiveOrRestore(steps(over as never))).resolves.toEqual(outcome);
  });
});

describe('detail lines', () => {
  const fields: FieldDefinition[] = [
    { id: 'path', label: 'File path', component: 'path', previewProps: { label: 'CSV file' } },
    { id: 'password', label: 'Password', component: 'password' },
    { id: 'delimiter', label: 'Delimiter', component: 'text' },
    { id: 'ehr', label: 'EHR', component: 'switch' },
    { id: 'off', label: 'Off switch', component: 'switch' },
    { id: 'modality', label: 'Modality', component: 'select', isFilter: true, previewProps: { label: 'Modality chip' } },
    ...FILE_SIZE,
  ];
  const lines = (values: Record<string, unknown>) => detailLines(fields, Object.fromEntries(Object.entries(values).map(([id, value]) => [id, { value }])));

  it('never shows a password and keeps the field order in each group', () => {
    const shown = lines({ path: `/home/a/${'é'.repeat(60)}.csv`, password: 'p@:/', delimiter: ',', ehr: true, off: false, modality: 'OCT' });
    expect(JSON.stringify(shown)).not.toContain('p@:/');
    expect(shown.paths[0]).toMatchObject({ label: 'CSV file', shown: expect.stringContaining('...') });
    expect(shown.others).toEqual([{ label: 'Delimiter', value: ',' }]);
    expect(shown.switches).toEqual(['EHR']);
    expect(shown.filters[0]).toBe('Modality chip: OCT');
  });

  it('lists no range that the inputs hold nothing of', () => {
    expect(lines({ modality: 'OCT' }).filters).toEqual(['Modality chip: OCT']);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ [FILE_SIZE[0]!.id]: null, [FILE_SIZE[1]!.id]: '' }, 'Could not generate range value.'],
    [{ [FILE_SIZE[0]!.id]: 2 }, '≥ '],
    [{ [FILE_SIZE[1]!.id]: 5 }, '≤ '],
    [{ [FILE_SIZE[0]!.id]: 5, [FILE_SIZE[1]!.id]: 5 }, ''],
    [{ [FILE_SIZE[0]!.id]: 2, [FILE_SIZE[1]!.id]: 5 }, ' – '],
  ])('a range is written once: %j', (values, marker) => {
    const filters = lines(values).filters;
    expect(filters).toHaveLength(1);
    expect(filters[0]!.startsWith(`${FILE_SIZE[0]!.rangeProps!.label}: `)).toBe(true);
    expect(filters[0]).toContain(marker);
    if (marker === '') expect(filters[0]).not.toMatch(/–|≥|≤/);
  });
});
