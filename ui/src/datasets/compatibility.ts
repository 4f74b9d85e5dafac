// Whether a dataset suits a project's task: the check made here from the dataset's class and the
// task's definition, and the alert that joins it with the orchestrator's answer. The connected
// dataset page and the project page's dataset linking both use them.
import type { CompatibilityResult } from '../orchestrator/client';
import { dataStructureOf, isPlainObject, requiresEhr, type TaskDefinition } from '../tasks/taskDefinition';
import { describeClass } from './datasourceClasses';
import type { TaskCompatibility } from './listItems';

export type CompatibilityError = 'datasource' | 'ehr';

export interface TaskCompatibilityResult {
  status: TaskCompatibility;
  errors: CompatibilityError[];
}

export interface DatasetForTask {
  /** The dataset's data source class, when known. */
  datasource?: string;
  isEhrConfigured?: boolean;
}

/** The data source classes a task accepts (an empty list accepts any). */
export function compatibleDatasourcesOf(definition: TaskDefinition | null | undefined): string[] {
  const structure = dataStructureOf(definition);
  const list = isPlainObject(structure) ? structure.compatible_datasources : undefined;
  return Array.isArray(list) ? list.filter((item): item is string => typeof item === 'string') : [];
}

export function taskCompatibility(dataset: DatasetForTask, definition: TaskDefinition | null | undefined): TaskCompatibilityResult {
  const compatible = compatibleDatasourcesOf(definition);
  const errors: CompatibilityError[] = [];
  if (dataset.datasource && compatible.length && !compatible.includes(dataset.datasource)) errors.push('datasource');
  if (requiresEhr(definition) && dataset.isEhrConfigured !== true) errors.push('ehr');
  const status: TaskCompatibility = errors.length ? 'incompatible' : dataset.datasource ? 'compatible' : 'unknown';
  return { status, errors };
}

/** The chip shown where datasets are chosen for a task. */
export const COMPATIBILITY_CHIPS: Readonly<Record<TaskCompatibility, { label: string; look: 'grey' | 'green' | 'pink'; icon: 'question' | 'tick' | 'cross' }>> = {
  unknown: { label: 'Unknown compatibility', look: 'grey', icon: 'question' },
  compatible: { label: 'Compatible', look: 'green', icon: 'tick' },
  incompatible: { label: 'Not compatible', look: 'pink', icon: 'cross' },
};

export type AlertKind = 'COMPATIBLE' | 'WARNING' | 'INCOMPATIBLE' | 'ERROR';

export const ALERT_KINDS: Readonly<
  Record<AlertKind, { colour: 'success' | 'info' | 'error'; heading: string; counterText?: string; copyAndDownload: boolean }>
> = {
  COMPATIBLE: { colour: 'success', heading: 'The dataset and the task are compatible.', copyAndDownload: false },
  WARNING: {
    colour: 'info',
    heading: "Whilst you can link the dataset, the task may not run successfully as we could not verify that it's compatible with the dataset.",
    counterText: 'issues have been detected',
    copyAndDownload: true,
  },
  INCOMPATIBLE: {
    colour: 'error',
    heading: 'The dataset is incompatible with the task, and cannot be linked due to the following issues:',
    counterText: 'errors have been detected',
    copyAndDownload: true,
  },
  ERROR: { colour: 'error', heading: 'An error occured checking compatibiity.', copyAndDownload: false },
};

export type AlertBlock = { heading: string; text: string } | { heading: string; items: string[] };

export interface CompatibilityAlert {
  kind: AlertKind;
  heading: string;
  colour: 'success' | 'info' | 'error';
  /** The body's heading, when a body is shown. */
  bodyHeading?: string;
  /** The body: one text (a failed check) or the blocks in order. */
  body?: string | AlertBlock[];
}

export interface DatasetDetailsForAlert {
  datasource?: string;
  compatibleDatasourcesToTask?: string[];
  taskCompatibility?: TaskCompatibilityResult;
}

/** "A", "A or B", "A, B or C". */
export function joinWithOr(names: readonly string[]): string {
  if (names.length < 2) return names.join('');
  return `${names.slice(0, -1).join(', ')} or ${names[names.length - 1]}`;
}

const displayName = (name: string) => describeClass(name).label;

function alertOf(kind: AlertKind, extra: Partial<CompatibilityAlert> = {}): CompatibilityAlert {
  return { kind, heading: ALERT_KINDS[kind].heading, colour: ALERT_KINDS[kind].colour, ...extra };
}

export function buildCompatibilityAlert(answer: CompatibilityResult, dataset: DatasetDetailsForAlert): CompatibilityAlert {
  if (!answer.success) return alertOf('WARNING', { body: answer.error ?? '', bodyHeading: 'Issues detected' });
  const result: AlertKind = answer.compatibility ?? 'ERROR';
  const errors = dataset.taskCompatibility?.errors ?? [];
  const incompatible = result === 'INCOMPATIBLE' || errors.length > 0;
  const messages = Array.isArray(answer.msgs) ? answer.msgs.filter((msg): msg is string => typeof msg === 'string') : [];
  const blocks: AlertBlock[] = [];
  if (errors.includes('datasource')) {
    const wanted = joinWithOr((dataset.compatibleDatasourcesToTask ?? []).map(displayName));
    blocks.push({
      heading: 'Datasource incompatibility',
      text: `The task requires a ${wanted} datasource, but the selected dataset uses the ${dataset.datasource ?? ''} datasource.`,
    });
  }
  if (errors.includes('ehr')) {
    blocks.push({
      heading: 'EHR configuration error',
      text: 'This task requires EHR configuration, but the selected dataset does not have EHR configured.',
    });
  }
  if (result === 'INCOMPATIBLE' || result === 'WARNING') blocks.push({ heading: 'Schema mismatch', items: messages });
  const kind: AlertKind = incompatible ? 'INCOMPATIBLE' : result;
  if (!incompatible && result !== 'WARNING') return alertOf(kind);
  const count = messages.length + errors.length;
  return alertOf(kind, { body: blocks, bodyHeading: count <= 1 ? 'Issues detected' : `${count} issues detected` });
}

export const NOT_ONLINE_COMPATIBILITY: CompatibilityResult = {
  success: false,
  error: 'Cannot check for compatibility when datasets are not online.',
};
