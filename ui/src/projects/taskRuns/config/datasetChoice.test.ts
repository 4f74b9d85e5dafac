import { describe, expect, it } from 'vitest';
import type { LocalPodData } from '../../../pods/types';
import type { HubRun, RunItem } from '../runs';
import {
  allowsMultipleDatasets,
  choiceMode,
  connectingForProject,
  draftSelection,
  ehrChip,
  linkBoxKind,
  needsRunPods,
  presetFilterLines,
  SAME_COMPUTER,
  sameComputerBlock,
  selectionAfterLink,
  shownDatasets,
  toggled,
  type CardDataset,
} from './datasetChoice';

const scans: CardDataset = { id: '1', name: 'scans', podOwner: 'ada', podIdentifier: 'ada/scans', isOnline: true };
const notes: CardDataset = { id: '2', name: 'notes', podOwner: 'ada', podIdentifier: 'ada/notes' };
const bobs: CardDataset = { id: '3', name: 'eyes', podOwner: 'bob' };
const LINKED = [scans, notes, bobs];

describe('the same-computer block of a multiple choice', () => {
  const at = (identifier: string, ownerUsername?: string, instanceIds?: string[]) => ({ identifier, ownerUsername, instanceIds });
  it.each([
    ['nothing selected', at('ada/a', 'ada', ['i1']), [], undefined],
    ['the dataset is selected itself', at('ada/a', 'ada', ['i1']), [at('ada/a', 'ada', ['i1'])], undefined],
    ['instance ids shared', at('ada/a', 'ada', ['i1', 'i2']), [at('bob/b', 'bob', ['i2'])], SAME_COMPUTER],
    ['instance ids not shared, same owner', at('ada/a', 'ada', ['i1']), [at('ada/b', 'ada', ['i2'])], undefined],
    ['no instance ids, same owner', at('ada/a', 'ada'), [at('ada/b', 'ada')], SAME_COMPUTER],
    ['no instance ids, other owners', at('ada/a', 'ada'), [at('bob/b', 'bob'), at('cy/c', 'cy')], undefined],
    ['instance ids on one side only: the owners decide', at('ada/a', 'ada', ['i1']), [at('ada/b', 'ada')], SAME_COMPUTER],
    ['an empty list of instance ids counts as none', at('ada/a', 'ada', []), [at('bob/b', 'bob', [])], undefined],
    ['one of several selected clashes', at('ada/a', 'ada', ['i9']), [at('bob/b', 'bob', ['i1']), at('cy/c', 'cy', ['i9'])], SAME_COMPUTER],
  ])('%s', (_case, candidate, selected, expected) => {
    expect(sameComputerBlock(candidate, selected)).toBe(expected);
  });
});

describe('the datasets shown per item kind', () => {
  const finished = (over: Partial<HubRun> = {}): RunItem => ({ kind: 'run', run: { id: 'r1', status: 'Complete', datasetIds: ['x'], ...over } });
  it.each<[string, Parameters<typeof shownDatasets>[0], { identifier: string; name: string; offline?: boolean; linked: boolean }[]]>([
    ['nothing selected', { item: undefined, linked: LINKED, draftSelection: ['ada/scans'] }, []],
    ['the draft: its selection, in the linked list', { item: { kind: 'draft' }, linked: LINKED, draftSelection: ['ada/notes', 'gone/x'] }, [{ identifier: 'ada/notes', name: 'notes', linked: true }]],
    [
      'the run here: the linked datasets of its record',
      { item: { kind: 'inProgress' }, linked: LINKED, draftSelection: ['ada/notes'], inProgressIdentifiers: ['bob/eyes', 'gone/x'] },
      [{ identifier: 'bob/eyes', name: 'eyes', linked: true }],
    ],
    [
      'a schedule: its target pods, matched by identifier or kept as named',
      { item: { kind: 'schedule', schedule: { id: 's', cronExpression: 'x', targetPods: ['ada/scans', { podIdentifier: 'cy/old', name: 'old', podDisplayName: 'Old' }, 'dee/lost'] as never } }, linked: LINKED, draftSelection: [] },
      [
        { identifier: 'ada/scans', name: 'scans', linked: true },
        { identifier: 'cy/old', name: 'old', offline: true, linked: false },
        { identifier: 'dee/lost', name: 'lost', offline: true, linked: false },
      ],
    ],
    [
      'a finished run: its pods, matched to the linked datasets, else a substitute offline entry',
      {
        item: finished(),
        linked: LINKED,
        draftSelection: [],
        runPods: { results: [{ podIdentifier: 'ada/scans', name: 'scans', ownerUsername: 'ada' }, { podIdentifier: 'eve/unlinked', name: 'unlinked', ownerUsername: 'eve', podDisplayName: 'Unlinked' }] },
      },
      [
        { identifier: 'ada/scans', name: 'scans', linked: true },
        { identifier: 'eve/unlinked', name: 'unlinked', offline: true, linked: false },
      ],
    ],
    ['a finished run whose pods are not read yet', { item: finished(), linked: LINKED, draftSelection: [] }, []],
    ['a run still in progress', { item: finished({ status: 'In progress' }), linked: LINKED, draftSelection: [], runPods: [{ podIdentifier: 'ada/scans' }] }, []],
    ['a run without dataset ids', { item: finished({ datasetIds: undefined }), linked: LINKED, draftSelection: [], runPods: [{ podIdentifier: 'ada/scans' }] }, []],
  ])('%s', (_case, input, expected) => {
    expect(shownDatasets(input).map((d) => ({ identifier: d.identifier, name: d.name, ...(d.offline ? { offline: true } : {}), linked: !!d.linked }))).toEqual(expected);
  });

  it('a substitute entry keeps the run pod’s owner and display name', () => {
    const [entry] = shownDatasets({ item: finished(), linked: [], draftSelection: [], runPods: [{ podIdentifier: 'eve/u', name: 'u', ownerUsername: 'eve', podDisplayName: 'Unlinked' }] });
    expect(entry).toEqual({ identifier: 'eve/u', name: 'u', ownerUsername: 'eve', displayName: 'Unlinked', offline: true });
  });

  it('the pods are asked only for a finished run that names datasets', () => {
    expect(needsRunPods({ id: 'a', status: 'Failed', datasetIds: [] })).toBe(true);
    expect(needsRunPods({ id: 'a', status: 'Waiting', datasetIds: ['x'] })).toBe(false);
    expect(needsRunPods({ id: 'a', status: 'Complete' })).toBe(false);
    expect(needsRunPods(undefined)).toBe(false);
  });
});

describe("the draft's selection", () => {
  it.each<[string, Parameters<typeof draftSelection>[0], string[]]>([
    ['a single-dataset task with two linked datasets selects the first', { linked: [scans, notes], recordIdentifiers: undefined, choice: undefined, multiple: false }, ['ada/scans']],
    ["the record's datasets that are linked", { linked: LINKED, recordIdentifiers: ['gone/x', 'bob/eyes'], choice: undefined, multiple: true }, ['bob/eyes']],
    ['a choice made in this visit wins over the record', { linked: LINKED, recordIdentifiers: ['bob/eyes'], choice: ['ada/notes'], multiple: false }, ['ada/notes']],
    ['a choice no longer linked falls back to the record', { linked: LINKED, recordIdentifiers: ['bob/eyes'], choice: ['gone/x'], multiple: false }, ['bob/eyes']],
    ['a single choice keeps only the first of several', { linked: LINKED, recordIdentifiers: ['bob/eyes', 'ada/scans'], choice: undefined, multiple: false }, ['bob/eyes']],
    ['a multiple choice keeps them all, once each', { linked: LINKED, recordIdentifiers: undefined, choice: ['bob/eyes', 'ada/scans', 'bob/eyes'], multiple: true }, ['bob/eyes', 'ada/scans']],
    ['a multiple choice keeps one dataset per computer, the first', { linked: LINKED, recordIdentifiers: ['ada/notes', 'bob/eyes', 'ada/scans'], choice: undefined, multiple: true }, ['ada/notes', 'bob/eyes']],
    ['an emptied multiple choice falls back to the first linked', { linked: LINKED, recordIdentifiers: undefined, choice: [], multiple: true }, ['ada/scans']],
    ['without linked datasets: the choice as it stands', { linked: [], recordIdentifiers: ['ada/scans'], choice: undefined, multiple: false }, []],
  ])('%s', (_case, input, expected) => {
    expect(draftSelection(input)).toEqual(expected);
  });

  it('a single-dataset draft with two linked datasets offers a single choice', () => {
    const definition = { task: { protocol: { name: 'corvanta.ResultsOnly' } } };
    const multiple = allowsMultipleDatasets(definition);
    expect(multiple).toBe(false);
    expect(choiceMode({ item: { kind: 'draft' }, multipleAllowed: multiple, shownCount: 1, archived: false })).toEqual({ kind: 'single', disabled: false });
    expect(draftSelection({ linked: [scans, notes], recordIdentifiers: undefined, choice: undefined, multiple })).toEqual(['ada/scans']);
  });
});

describe('how the datasets are offered', () => {
  it.each([
    ['the task form with federated averaging', { task: { protocol: { name: 'corvanta.FederatedAveraging' } } }, true],
    ['another protocol', { task: { protocol: { name: 'corvanta.ResultsOnly' } } }, false],
    ['the federated form', { federation: { protocol: { name: 'corvanta.FederatedAveraging' } }, template: {} }, false],
    ['no definition', undefined, false],
  ])('several datasets: %s', (_case, definition, expected) => {
    expect(allowsMultipleDatasets(definition as never)).toBe(expected);
  });

  const run: RunItem = { kind: 'run', run: { id: 'r', status: 'Complete' } };
  const schedule: RunItem = { kind: 'schedule', schedule: { id: 's', cronExpression: 'c' } };
  it.each<[string, Parameters<typeof choiceMode>[0], ReturnType<typeof choiceMode>]>([
    ['a finished run with one dataset', { item: run, multipleAllowed: true, shownCount: 1, archived: false }, { kind: 'single', disabled: true }],
    ['a schedule with two datasets', { item: schedule, multipleAllowed: false, shownCount: 2, archived: false }, { kind: 'multiple', disabled: true }],
    ['the run here', { item: { kind: 'inProgress' }, multipleAllowed: true, shownCount: 1, archived: false }, { kind: 'single', disabled: true }],
    ['the draft of a multi-dataset task', { item: { kind: 'draft' }, multipleAllowed: true, shownCount: 1, archived: false }, { kind: 'multiple', disabled: false }],
    ['the draft on an archived project', { item: { kind: 'draft' }, multipleAllowed: false, shownCount: 1, archived: true }, { kind: 'single', disabled: true }],
  ])('%s', (_case, input, expected) => {
    expect(choiceMode(input)).toEqual(expected);
  });

  it('ticking and unticking', () => {
    expect(toggled(['a'], 'b')).toEqual(['a', 'b']);
    expect(toggled(['a', 'b'], 'a')).toEqual(['b']);
  });
});

describe('a dataset linked through the dialog', () => {
  const other: CardDataset = { id: '4', name: 'fresh', podOwner: 'ada', podIdentifier: 'ada/fresh', instanceIds: ['i2'] };
  const sameBox: CardDataset = { id: '5', name: 'fresh', podOwner: 'ada', podIdentifier: 'ada/fresh', instanceIds: ['i1'] };
  const first: CardDataset = { ...scans, instanceIds: ['i1'] };
  it.each<[string, Parameters<typeof selectionAfterLink>[0], string[] | undefined]>([
    ['not in the linked list yet: nothing changes', { name: 'fresh', username: 'ada', linked: [first], selection: ['ada/scans'], multiple: false }, undefined],
    ['a single choice takes it', { name: 'fresh', username: 'ada', linked: [first, other], selection: ['ada/scans'], multiple: false }, ['ada/fresh']],
    ['a multiple choice adds it from another computer', { name: 'fresh', username: 'ada', linked: [first, other], selection: ['ada/scans'], multiple: true }, ['ada/scans', 'ada/fresh']],
    ['a multiple choice replaces a dataset of the same computer', { name: 'fresh', username: 'ada', linked: [first, sameBox], selection: ['ada/scans'], multiple: true }, ['ada/fresh']],
    ["the user's own of that name, not another owner's", { name: 'eyes', username: 'ada', linked: [bobs, { id: '6', name: 'eyes', podOwner: 'ada' }], selection: [], multiple: false }, ['ada/eyes']],
  ])('%s', (_case, input, expected) => {
    expect(selectionAfterLink(input)).toEqual(expected);
  });
});

describe('the link box', () => {
  it.each([
    ['another project’s connection', { name: 'new', linkDatasetToProjectId: 'other' }, undefined, undefined],
    ['before any event', { name: 'new', linkDatasetToProjectId: 'p' }, undefined, { name: 'new', label: 'Initialising', progress: 0 }],
    ['with an event', { name: 'new', linkDatasetToProjectId: 'p' }, { message: 'Reading files', progress: 40 }, { name: 'new', label: 'Reading files', progress: 40 }],
    ['an event without a number', { name: 'new', linkDatasetToProjectId: 'p' }, { message: '', progress: 'half' }, { name: 'new', label: 'Initialising', progress: 0 }],
  ])('the connecting row: %s', (_case, connecting, event, expected) => {
    expect(connectingForProject(connecting, 'p', event)).toEqual(expected);
  });

  it('is the large button only without linked datasets and without a connection', () => {
    expect(linkBoxKind(0, undefined)).toBe('button');
    expect(linkBoxKind(0, { name: 'n', label: 'Initialising', progress: 0 })).toBe('box');
    expect(linkBoxKind(2, undefined)).toBe('box');
  });
});

describe("the card's chips", () => {
  it.each([
    ['a task without EHR', false, { isEhrConfigured: true, isEhrConnected: true }, undefined],
    ['a dataset without EHR', true, { isEhrConfigured: false, isEhrConnected: true }, undefined],
    ['connected', true, { isEhrConfigured: true, isEhrConnected: true }, 'connected'],
    ['not connected', true, { isEhrConfigured: true, isEhrConnected: false }, 'problem'],
    ['connection unknown', true, { isEhrConfigured: true }, 'problem'],
  ])('EHR: %s', (_case, requires, dataset, expected) => {
    expect(ehrChip(requires, dataset)).toBe(expected);
  });

  const podData = (selectedProperties: Record<string, { value: unknown }>) =>
    ({ podConfig: { datasources: [{ name: 'scans', datasource: 'ImageSource' }] }, podUserInputs: { scans: { selectedDataset: { id: 'images' }, selectedProperties } } }) as unknown as LocalPodData;
  it('the preset options are the filter lines the dataset page shows; none without filters', () => {
    const lines = presetFilterLines(podData({ 'min-file-size': { value: '10' } }), 'scans');
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^File size: ≥ 10/);
    expect(presetFilterLines(podData({ 'min-file-size': { value: '' } }), 'other')).toEqual([]);
    expect(presetFilterLines(null, 'scans')).toEqual([]);
  });
});
