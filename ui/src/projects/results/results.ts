// What a run's results block shows: which protocols get the aggregated view, the project's report
// metadata file, when the aggregated results count as updating, which "View results" button a run
// gets, and which folders the block may open.
import * as fs from '../../plugins/fs';
import { join } from '../../plugins/path';
import { isCanonicalPath, primaryResultsPath, taskResultsDirectory } from '../../tasks/resultsFolders';
import { appLog, errorText } from '../../telemetry/logger';

export const AGGREGATE_REPORT_PROTOCOLS: readonly string[] = [
  'GAScreeningProtocolAmethyst',
  'GAScreeningProtocolBronze',
  'corvanta.GAScreeningProtocolAmethyst',
  'corvanta.GAScreeningProtocolBronze',
  'corvanta.InferenceAndCSVReportWithAggregateReporting',
];
export const AGGREGATED_ONLY_PROTOCOLS: readonly string[] = ['corvanta.TessalineProtocol'];

export const isAggregateReportProtocol = (name: string | undefined) => name !== undefined && AGGREGATE_REPORT_PROTOCOLS.includes(name);
export const isAggregatedOnlyProtocol = (name: string | undefined) => name !== undefined && AGGREGATED_ONLY_PROTOCOLS.includes(name);
export const isAggregatedProtocol = (name: string | undefined) => isAggregateReportProtocol(name) || isAggregatedOnlyProtocol(name);

export const REPORT_METADATA_FILE = '.report_metadata.json';
export const METADATA_UNREADABLE = 'Could not read report metadata file';

export interface ReportMetadata {
  project_id: string;
  success: boolean;
  metadata_time_updated: Date;
  report_time_updated: Date | null;
}

const timeOf = (value: unknown): Date | undefined => {
  if (typeof value !== 'string' && typeof value !== 'number') return undefined;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date;
};

/** The metadata in `text`, or nothing when it is not JSON or lacks one of the three required fields. */
export function parseReportMetadata(text: string): ReportMetadata | undefined {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return undefined;
  const record = value as Record<string, unknown>;
  const updated = timeOf(record.metadata_time_updated);
  if (typeof record.project_id !== 'string' || typeof record.success !== 'boolean' || !updated) return undefined;
  return { project_id: record.project_id, success: record.success, metadata_time_updated: updated, report_time_updated: timeOf(record.report_time_updated) ?? null };
}

/** The report metadata in the primary results folder; nothing when it is missing or unreadable. */
export async function readReportMetadata(primaryFolder: string): Promise<ReportMetadata | undefined> {
  const path = await join(primaryFolder, REPORT_METADATA_FILE);
  try {
    if (!(await fs.exists(path))) return undefined;
    const metadata = parseReportMetadata(await fs.readTextFile(path));
    if (!metadata) appLog.warn(METADATA_UNREADABLE);
    return metadata;
  } catch (error) {
    appLog.warn(`${METADATA_UNREADABLE}: ${errorText(error)}`);
    return undefined;
  }
}

/** The run a results block is about. */
export interface ResultsRun {
  id: string;
  /** The hub's status ("Complete", "Failed", "In progress", ...), absent while unknown. */
  status?: string | null;
  /** When the run was created (an ISO text or a date). */
  createdAt?: string | Date | null;
}

const STILL_RUNNING = new Set(['In progress', 'Waiting']);

/** In progress here, without a status yet, or still running as the hub says. */
export function isRunPending(run: ResultsRun, inProgressHere: boolean): boolean {
  return inProgressHere || !run.status || STILL_RUNNING.has(run.status);
}

/**
 * The aggregated results are updating while the run is pending, or when it is complete but the
 * metadata was last written before the run was created.
 */
export function resultsUpdating(run: ResultsRun, inProgressHere: boolean, metadata: ReportMetadata | undefined): boolean {
  if (isRunPending(run, inProgressHere)) return true;
  if (run.status !== 'Complete' || !metadata) return false;
  const created = timeOf(run.createdAt instanceof Date ? run.createdAt.toISOString() : run.createdAt);
  return created !== undefined && metadata.metadata_time_updated.getTime() < created.getTime();
}

export type ResultsButton = { kind: 'open'; folder: string } | { kind: 'in-progress' } | { kind: 'failed' } | { kind: 'none' };

/** The run-level view's button, from the run's results folder (when it holds results). */
export function runLevelButton(run: ResultsRun, inProgressHere: boolean, runFolder: string | undefined): ResultsButton {
  if (runFolder) return { kind: 'open', folder: runFolder };
  if (isRunPending(run, inProgressHere)) return { kind: 'in-progress' };
  if (run.status === 'Complete') return { kind: 'none' };
  return { kind: 'failed' };
}

/** The aggregated view's button, from the updating rule and the primary results folder. */
export function aggregatedButton(run: ResultsRun, updating: boolean, primaryFolder: string | undefined): ResultsButton {
  if (updating) return { kind: 'in-progress' };
  if (run.status !== 'Complete') return { kind: 'failed' };
  if (primaryFolder) return { kind: 'open', folder: primaryFolder };
  return { kind: 'none' };
}

const trimmed = (path: string) => path.replace(/\/+$/, '');
const within = (root: string, path: string) => trimmed(path) === trimmed(root) || path.startsWith(`${trimmed(root)}/`);

/**
 * The folder "Open results folder" may open for a path the orchestrator answered: the path itself
 * when it lies inside the project's task results or its primary results folder, else the primary
 * results folder.
 */
export async function resultsFolderToOpen(
  path: unknown,
  projectId: string,
  projectName: string | undefined,
  sub: string | undefined,
): Promise<string> {
  const primary = await primaryResultsPath(projectId, projectName, sub);
  if (typeof path === 'string' && isCanonicalPath(trimmed(path))) {
    const roots = [await taskResultsDirectory(projectId), primary];
    if (roots.some((root) => within(root, path))) return path;
  }
  appLog.warn(`Opened the primary results folder instead of ${String(path)}: it is not inside the results folders of project ${projectId}`);
  return primary;
}
