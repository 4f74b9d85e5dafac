// The "Dataset" step without React: which datasets an item shows, which of them are selected,
// how they may be chosen, which one a computer may contribute, and what each card says.
import { allFields, findDatasourceType } from '../../../datasets/catalogue';
import { detailLines } from '../../../datasets/datasetPage';
import { DATASOURCE_CLASSES, describeClass, isKnownClass, type DatasourceIcon } from '../../../datasets/datasourceClasses';
import { activeDatasetDetails, datasetUrl, type datasetStateBadge, type DatasourceIssue, isLoadingReason, type HubDatasetRecord, type LocalDatasetsView } from '../../../datasets/listItems';
import type { LocalPodData } from '../../../pods/types';
import { isTaskRunFinished } from '../../../tasks/taskRuns';
import { isFederatedForm, protocolNameOf, type TaskDefinition } from '../../../tasks/taskDefinition';
import type { LinkedDataset } from '../../useProject';
import type { HubRun, RunItem } from '../runs';

/** A linked dataset as the hub lists it, with the fields the cards read. */
export type CardDataset = LinkedDataset & {
  description?: string;
  datasource?: string;
  instanceIds?: string[];
  isBusy?: boolean;
  isEhrConfigured?: boolean;
};

/** One dataset the step shows: a linked one, or what a run or schedule names of one. */
export interface ShownDataset {
  identifier: string;
  name: string;
  ownerUsername?: string;
  displayName?: string;
  /** The linked dataset of the same identifier, when there is one. */
  linked?: CardDataset;
  /** Not among the linked datasets: it is shown offline. */
  offline?: boolean;
}

/** A dataset of a finished run, as `/tasks/{taskId}/pods` answers it. */
export interface RunPod {
  podIdentifier?: string;
  ownerUsername?: string;
  name?: string;
  podDisplayName?: string;
}

export type RunPodsAnswer = { results?: RunPod[] } | RunPod[];

/** A schedule names its datasets by identifier, or as records. */
export type SchedulePod = string | { podIdentifier?: string; podOwner?: string; ownerUsername?: string; name?: string; podDisplayName?: string };

/** A dataset's identifier: its `podIdentifier`, else the owner name, "/" and the dataset name. */
export const datasetIdentifierOf = (dataset: { podIdentifier?: string; podOwner?: string; ownerUsername?: string; name?: string }): string =>
  dataset.podIdentifier ?? `${dataset.podOwner ?? dataset.ownerUsername ?? ''}/${dataset.name ?? ''}`;

export const asShown = (dataset: CardDataset): ShownDataset => ({
  identifier: datasetIdentifierOf(dataset),
  name: dataset.name,
  ownerUsername: dataset.podOwner,
  displayName: dataset.podDisplayName,
  linked: dataset,
});

const splitIdentifier = (identifier: string) => {
  const slash = identifier.indexOf('/');
  return slash < 0 ? { name: identifier } : { ownerUsername: identifier.slice(0, slash), name: identifier.slice(slash + 1) };
};

/** An entry for a dataset the project no longer links: what is known of it, offline. */
function substitute(identifier: string, known: { name?: string; ownerUsername?: string; displayName?: string }): ShownDataset {
  const parts = splitIdentifier(identifier);
  return {
    identifier,
    name: known.name || parts.name,
    ownerUsername: known.ownerUsername ?? parts.ownerUsername,
    displayName: known.displayName,
    offline: true,
  };
}

/** The pods read is asked only for a finished hub run that names its datasets. */
export const needsRunPods = (run: HubRun | undefined): run is HubRun => !!run && Array.isArray(run.datasetIds) && isTaskRunFinished(run);

export const runPodsOf = (answer: RunPodsAnswer | undefined): RunPod[] => (Array.isArray(answer) ? answer : (answer?.results ?? []));

export interface ShownDatasetsInput {
  item: RunItem | undefined;
  linked: readonly CardDataset[];
  /** The draft's selection (see `draftSelection`). */
  draftSelection: readonly string[];
  /** The identifiers in the in-progress run's local record. */
  inProgressIdentifiers?: readonly string[];
  /** The finished run's pods read, once answered. */
  runPods?: RunPodsAnswer;
}

/** The datasets shown for an item, in the order its source lists them. */
export function shownDatasets({ item, linked, draftSelection, inProgressIdentifiers, runPods }: ShownDatasetsInput): ShownDataset[] {
  if (!item) return [];
  const byId = new Map(linked.map((dataset) => [datasetIdentifierOf(dataset), dataset]));
  const linkedOnly = (ids: readonly string[]) => ids.map((id) => byId.get(id)).filter((dataset): dataset is CardDataset => !!dataset).map(asShown);
  switch (item.kind) {
    case 'draft':
      return linkedOnly(draftSelection);
    case 'inProgress':
      return linkedOnly(inProgressIdentifiers ?? []);
    case 'schedule':
      return (item.schedule.targetPods ?? []).map((pod: SchedulePod) => {
        const identifier = typeof pod === 'string' ? pod : datasetIdentifierOf(pod);
        const match = byId.get(identifier);
        if (match) return asShown(match);
        return typeof pod === 'string'
          ? substitute(identifier, {})
          : substitute(identifier, { name: pod.name, ownerUsername: pod.podOwner ?? pod.ownerUsername, displayName: pod.podDisplayName });
      });
    case 'run': {
      if (!needsRunPods(item.run)) return [];
      return runPodsOf(runPods).map((pod) => {
        const identifier = datasetIdentifierOf(pod);
        const match = byId.get(identifier);
        return match ? asShown(match) : substitute(identifier, { name: pod.name, ownerUsername: pod.ownerUsername, displayName: pod.podDisplayName });
      });
    }
  }
}

/**
 * The draft's selection: the choice made in this visit (those still linked), else the datasets of
 * the draft's record that are linked, else the first linked dataset. A single choice keeps the
 * first. Without linked datasets, the choice as it stands.
 */
export function draftSelection({
  linked,
  recordIdentifiers,
  choice,
  multiple,
}: {
  linked: readonly CardDataset[];
  recordIdentifiers: readonly string[] | undefined;
  /** Undefined until the user chooses in this visit. */
  choice: readonly string[] | undefined;
  multiple: boolean;
}): string[] {
  const ids = linked.map(datasetIdentifierOf);
  if (ids.length === 0) return [...(choice ?? [])];
  const keep = (list: readonly string[] | undefined) => (list ?? []).filter((id, index, all) => ids.includes(id) && all.indexOf(id) === index);
  const chosen = keep(choice);
  const fromRecord = keep(recordIdentifiers);
  const picked = chosen.length > 0 ? chosen : fromRecord.length > 0 ? fromRecord : [ids[0]!];
  if (!multiple) return picked.slice(0, 1);
  // One per computer, even from a record written before: the first of each stays.
  const placed = new Map(linked.map((d) => [datasetIdentifierOf(d), { identifier: datasetIdentifierOf(d), ownerUsername: d.podOwner, instanceIds: d.instanceIds }]));
  const kept: Placed[] = [];
  for (const id of picked) if (!sameComputerBlock(placed.get(id)!, kept)) kept.push(placed.get(id)!);
  return kept.map((d) => d.identifier);
}

/** Several datasets per run only for a definition in the task form running federated averaging. */
export const allowsMultipleDatasets = (definition: TaskDefinition | null | undefined): boolean =>
  !isFederatedForm(definition) && protocolNameOf(definition) === 'corvanta.FederatedAveraging';

export const SAME_COMPUTER = 'These datasets are connected to the same computer. Only one per computer can be selected per task.';

type Placed = Pick<ShownDataset, 'identifier' | 'ownerUsername'> & { instanceIds?: readonly string[] };

const hasInstances = (ids: readonly string[] | undefined): ids is readonly string[] => Array.isArray(ids) && ids.length > 0;

/**
 * Why a dataset may not join the selection of a multiple choice: it may when nothing is selected,
 * when it is selected itself, or when it runs on none of the selected datasets' computers — by
 * their instance ids when both carry some, else by their owners.
 */
export function sameComputerBlock(candidate: Placed, selected: readonly Placed[]): string | undefined {
  if (selected.length === 0 || selected.some((s) => s.identifier === candidate.identifier)) return undefined;
  const clash = selected.some((other) =>
    hasInstances(candidate.instanceIds) && hasInstances(other.instanceIds)
      ? candidate.instanceIds.some((id) => other.instanceIds!.includes(id))
      : candidate.ownerUsername !== undefined && candidate.ownerUsername === other.ownerUsername,
  );
  return clash ? SAME_COMPUTER : undefined;
}

export type ChoiceKind = 'single' | 'multiple';

export interface ChoiceMode {
  kind: ChoiceKind;
  disabled: boolean;
}

/**
 * How the datasets are offered: a schedule, a finished run and the run here show theirs disabled
 * (several as a multiple choice, all ticked); the draft offers a multiple choice when the task
 * allows several, else a single one (disabled on an archived project).
 */
export function choiceMode({ item, multipleAllowed, shownCount, archived }: { item: RunItem; multipleAllowed: boolean; shownCount: number; archived: boolean }): ChoiceMode {
  if (item.kind === 'draft') return { kind: multipleAllowed ? 'multiple' : 'single', disabled: archived };
  return { kind: shownCount > 1 ? 'multiple' : 'single', disabled: true };
}

/** A multiple choice's selection after a dataset is ticked or unticked. */
export const toggled = (selection: readonly string[], identifier: string): string[] =>
  selection.includes(identifier) ? selection.filter((id) => id !== identifier) : [...selection, identifier];

/**
 * The selection once a dataset was linked through the dialog: the linked dataset of that name
 * (the user's own) is selected when it is in the list; a multiple choice adds it when no selected
 * dataset shares its computer, else it replaces the selection.
 */
export function selectionAfterLink({
  name,
  username,
  linked,
  selection,
  multiple,
}: {
  name: string;
  username: string;
  linked: readonly CardDataset[];
  selection: readonly string[];
  multiple: boolean;
}): string[] | undefined {
  const dataset = linked.find((d) => d.name === name && d.podOwner === username) ?? linked.find((d) => d.name === name);
  if (!dataset) return undefined;
  const identifier = datasetIdentifierOf(dataset);
  if (!multiple) return [identifier];
  if (selection.includes(identifier)) return [...selection];
  const placed = (d: CardDataset): Placed => ({ identifier: datasetIdentifierOf(d), ownerUsername: d.podOwner, instanceIds: d.instanceIds });
  const selected = linked.filter((d) => selection.includes(datasetIdentifierOf(d))).map(placed);
  return sameComputerBlock(placed(dataset), selected) ? [identifier] : [...selection, identifier];
}

// --- the link box ---------------------------------------------------------------------------

export interface ConnectingForProject {
  name: string;
  label: string;
  progress: number;
}

/** The connecting row, while a connection started from this project runs. */
export function connectingForProject(
  connecting: { name?: string; linkDatasetToProjectId?: string } | undefined,
  projectId: string,
  podEvent: { message?: string; progress?: unknown } | undefined,
): ConnectingForProject | undefined {
  if (!connecting || connecting.linkDatasetToProjectId !== projectId) return undefined;
  return {
    name: connecting.name ?? '',
    label: podEvent?.message || 'Initialising',
    progress: typeof podEvent?.progress === 'number' && Number.isFinite(podEvent.progress) ? podEvent.progress : 0,
  };
}

/** The large "Link a dataset" button without linked datasets or a connection; else the box. */
export const linkBoxKind = (linkedCount: number, connecting: ConnectingForProject | undefined): 'button' | 'box' =>
  linkedCount === 0 && !connecting ? 'button' : 'box';

// --- the card's facts -----------------------------------------------------------------------

export type EhrChip = 'connected' | 'problem';
export const EHR_CONNECTED = 'EHR connected';
export const EHR_PROBLEM = "There's a problem accessing the EHR. The connection may need to be re-paired.";
export const UNLINK_ONLY_OWNER = 'Only the dataset owner can unlink';

/** The "EHR" chip: only when the task needs an EHR connection and the dataset has one set up. */
export function ehrChip(requiresEhr: boolean, dataset: Pick<CardDataset, 'isEhrConfigured' | 'isEhrConnected'> | undefined): EhrChip | undefined {
  if (!requiresEhr || dataset?.isEhrConfigured !== true) return undefined;
  return dataset.isEhrConnected === true ? 'connected' : 'problem';
}

/**
 * The preset options of a dataset of this computer, one line each, as the dataset page lists its
 * applied filters; none for a dataset whose local settings hold no filter.
 */
export function presetFilterLines(podData: Pick<LocalPodData, 'podConfig' | 'podUserInputs'> | null | undefined, name: string): string[] {
  const inputs = podData?.podUserInputs?.[name];
  if (!inputs?.selectedProperties) return [];
  const entry = podData?.podConfig?.datasources?.find((source) => source.name === name);
  const type = findDatasourceType(inputs.selectedDataset?.id) ?? (entry && isKnownClass(entry.datasource) ? findDatasourceType(DATASOURCE_CLASSES[entry.datasource].key) : undefined);
  return type ? detailLines(allFields(type), inputs.selectedProperties).filters : [];
}

export const issuesOf = (dataset: CardDataset | undefined): DatasourceIssue[] | undefined =>
  Array.isArray(dataset?.datasourceIssues) ? (dataset.datasourceIssues as DatasourceIssue[]) : undefined;

/** What a card shows of a dataset, from the hub's record and this computer's view of it. */
export interface CardFacts {
  title: string;
  description?: string;
  owner?: string;
  /** The state badge's input (the state worked out as the dataset lists do). */
  state: Parameters<typeof datasetStateBadge>[0];
  source?: { label: string; icon?: DatasourceIcon };
  isLocal: boolean;
  presetFilters: string[];
  ehr?: EhrChip;
  /** The dataset page: `/<owner>/datasets/<name>`. */
  page?: string;
}

export function cardFacts(dataset: ShownDataset, view: LocalDatasetsView, requiresEhr: boolean): CardFacts {
  const record = dataset.linked;
  const title = dataset.displayName || dataset.name;
  const owner = dataset.ownerUsername;
  const page = owner ? datasetUrl(owner, dataset.name) : undefined;
  if (!record || dataset.offline) {
    return { title, owner, state: { status: 'offline' }, isLocal: false, presetFilters: [], page };
  }
  const hub: HubDatasetRecord = { ...record, podOwner: record.podOwner ?? '', datasourceIssues: issuesOf(record) };
  const details = activeDatasetDetails(hub, view);
  const loadingReason = details.loadingReason ?? (isLoadingReason(record.loadingReason) ? record.loadingReason : undefined);
  // This computer's class only for its own entry: another owner's dataset may share the name.
  const datasource = (details.isLocal ? details.datasource : undefined) ?? record.datasource;
  return {
    title,
    description: record.description || undefined,
    owner,
    state: { ...hub, ...details, loadingReason },
    source: datasource ? describeClass(datasource) : undefined,
    isLocal: details.isLocal === true,
    presetFilters: details.isLocal ? presetFilterLines(view.podData, record.name) : [],
    ehr: ehrChip(requiresEhr, record),
    page,
  };
}
