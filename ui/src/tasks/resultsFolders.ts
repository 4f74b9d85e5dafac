// Where a project's task results land: `task-results/<projectId>/` in the application's local
// data folder, one folder per run beneath it, and the project's primary results folder (under the
// user's results location when one is set). Project and task ids come from the hub and the
// orchestrator, so an id that could step out of its folder is refused before any path is made.
import * as fs from '../plugins/fs';
import { appLocalDataDir, BaseDirectory, join } from '../plugins/path';
import { Store } from '../plugins/store';
import { REPORT_OUTPUT_FILENAME } from '../orchestrator/client';
import { appLog, errorText } from '../telemetry/logger';

export const TASK_RESULTS_FOLDER = 'task-results';
export const PROJECT_REPORTS_FOLDER = 'project-reports';
export const RESULTS_LOCATION_FOLDER = 'corvanta-results';
export const PRIMARY_RESULTS_LOCATION_KEY = 'global-primary-results-location';
export const REPORT_FILE_NAME = REPORT_OUTPUT_FILENAME;
export const NAME_PART_LIMIT = 52;

const LOCAL = { baseDir: BaseDirectory.AppLocalData };
const SEPARATOR = '/';
const SAFE_ID = /^[A-Za-z0-9_-]+$/;

export class UnsafeIdError extends Error {
  constructor(kind: 'project' | 'task', id: unknown) {
    super(`The ${kind} id '${String(id)}' may hold only letters, digits, "_" and "-"`);
    this.name = 'UnsafeIdError';
  }
}

/** Throws unless the id is made only of letters, digits, "_" and "-". */
export function checkId(kind: 'project' | 'task', id: unknown): string {
  if (typeof id !== 'string' || !SAFE_ID.test(id)) throw new UnsafeIdError(kind, id);
  return id;
}

/** The store of the user's settings: their `sub` with its first "|" as "_", then "-settings.json". */
export const userSettingsStoreName = (sub: string) => `${sub.replace('|', '_')}-settings.json`;

/** The results location the user chose in the settings, if any. */
export async function readPrimaryResultsLocation(sub: string | undefined): Promise<string | undefined> {
  if (!sub) return undefined;
  try {
    const store = await Store.load(userSettingsStoreName(sub));
    const location = await store.get<unknown>(PRIMARY_RESULTS_LOCATION_KEY);
    return typeof location === 'string' && location !== '' ? location : undefined;
  } catch (error) {
    appLog.warn(`Could not read the results location from the settings: ${errorText(error)}`);
    return undefined;
  }
}

/**
 * The project name as a folder name: characters outside letters, digits, blanks and
 * ! £ $ % & ( ) - _ = + ' , ~ ` § ± become "_", runs of "_" one, at most 52 characters.
 */
export function projectFolderNamePart(projectName: string): string {
  return projectName
    .replace(/[^A-Za-z0-9!£$%&()\-_=+',~ `§±]/gu, '_')
    .replace(/_+/g, '_')
    .slice(0, NAME_PART_LIMIT);
}

export const primaryFolderName = (projectId: string, projectName: string) =>
  `${projectFolderNamePart(projectName)}--${checkId('project', projectId).slice(0, 6)}`;

/** `task-results/<projectId>/` in the local data folder, with a trailing separator. */
export async function taskResultsDirectory(projectId: string): Promise<string> {
  return `${await join(await appLocalDataDir(), TASK_RESULTS_FOLDER, checkId('project', projectId))}${SEPARATOR}`;
}

const runFolder = (projectId: string, taskId: string) =>
  `${TASK_RESULTS_FOLDER}/${checkId('project', projectId)}/${checkId('task', taskId)}`;

export async function taskRunResultsDirectory(projectId: string, taskId: string): Promise<string> {
  return join(await appLocalDataDir(), runFolder(projectId, taskId));
}

/** The primary results folder's path (not created). */
export async function primaryResultsPath(projectId: string, projectName: string | undefined, sub: string | undefined): Promise<string> {
  checkId('project', projectId);
  const location = await readPrimaryResultsLocation(sub);
  if (location && projectName) return join(location, RESULTS_LOCATION_FOLDER, primaryFolderName(projectId, projectName));
  return join(await appLocalDataDir(), TASK_RESULTS_FOLDER, projectId, PROJECT_REPORTS_FOLDER);
}

/** The primary results folder, created with its parents when missing. */
export async function getPrimaryResultsDirectory(projectId: string, projectName: string | undefined, sub: string | undefined): Promise<string> {
  const path = await primaryResultsPath(projectId, projectName, sub);
  try {
    if (!(await fs.exists(path))) await fs.mkdir(path, { recursive: true });
  } catch (error) {
    appLog.error(`Could not ensure primary results directory exists for path ${path}: ${errorText(error)}`);
  }
  return path;
}

export async function getPrimaryResultsDirectoryIfExists(
  projectId: string,
  projectName: string | undefined,
  sub: string | undefined,
): Promise<string | null> {
  const path = await primaryResultsPath(projectId, projectName, sub);
  try {
    return (await fs.exists(path)) ? path : null;
  } catch (error) {
    appLog.error(`Could not check if primary results directory exists for path ${path}: ${errorText(error)}`);
    return null;
  }
}

async function holdsVisibleFile(folder: string): Promise<boolean> {
  for (const entry of await fs.readDir(folder, LOCAL)) {
    if (entry.isSymlink) continue;
    if (entry.isDirectory) {
      if (await holdsVisibleFile(`${folder}/${entry.name}`)) return true;
    } else if (entry.isFile && !entry.name.startsWith('.')) {
      return true;
    }
  }
  return false;
}

/** True when the run's folder holds a file whose name does not begin with "." at any depth. */
export async function hasTaskResults(projectId: string, taskId: string): Promise<boolean> {
  try {
    const folder = runFolder(projectId, taskId);
    if (!(await fs.exists(folder, LOCAL))) return false;
    return await holdsVisibleFile(folder);
  } catch (error) {
    appLog.error(`Failed to check if results exist for projectId ${projectId} and taskId ${taskId}: ${errorText(error)}`);
    return false;
  }
}

const CONTROL = /[\u0000-\u001f\u007f]/; // eslint-disable-line no-control-regex

/** An absolute path with no ".", ".." or empty segment and no control character. */
export function isCanonicalPath(path: string): boolean {
  if (!path.startsWith(SEPARATOR) || CONTROL.test(path) || path.includes('\\')) return false;
  const segments = path.slice(1).split(SEPARATOR);
  return segments.every((segment) => segment !== '' && segment !== '.' && segment !== '..');
}

// The grant admits `lstat` only in the application's folders; elsewhere (the user's results
// location) the file's kind comes from `stat`.
async function linkInfo(path: string): Promise<fs.FileInfo> {
  try {
    return await fs.lstat(path);
  } catch {
    return fs.stat(path);
  }
}

/**
 * Whether the orchestrator may have a report at `path` uploaded (and deleted): a canonical path
 * to a file inside the project's task results or inside a primary results folder of the project,
 * reached without a symbolic link below that folder.
 */
export async function isProjectReportPath(projectId: unknown, path: unknown, sub: string | undefined): Promise<boolean> {
  if (typeof path !== 'string' || !isCanonicalPath(path)) return false;
  let id: string;
  try {
    id = checkId('project', projectId);
  } catch {
    return false;
  }
  const roots = [await join(await appLocalDataDir(), TASK_RESULTS_FOLDER, id)];
  const location = await readPrimaryResultsLocation(sub);
  if (location) {
    // The event names no project name, so any primary folder of this project's id prefix counts.
    const base = await join(location, RESULTS_LOCATION_FOLDER);
    const rest = path.startsWith(`${base}/`) ? path.slice(base.length + 1) : undefined;
    const folder = rest?.split(SEPARATOR)[0];
    if (folder && folder.endsWith(`--${id.slice(0, 6)}`)) roots.push(`${base}/${folder}`);
  }
  const root = roots.find((candidate) => path.startsWith(`${candidate}/`));
  if (!root) return false;
  try {
    let current = root;
    const below = path.slice(root.length + 1).split(SEPARATOR);
    for (const [index, segment] of below.entries()) {
      current = `${current}/${segment}`;
      const info = await linkInfo(current);
      if (info.isSymlink) return false;
      if (index === below.length - 1) return info.isFile;
      if (!info.isDirectory) return false;
    }
  } catch {
    return false;
  }
  return false;
}
