// The Application and Authentication tabs' rules without React: the results folder's checks, the
// orchestrator settings actually edited, the reset confirmation and the keys' addresses.

/** Longer paths can keep results from being saved. */
export const RESULTS_PATH_LIMIT = 121;
export const WRITE_TEST_FILE = 'corvanta_test.txt';

export const PATH_TOO_LONG_TEXT =
  'This file path exceeds the limit and may prevent your results from being saved. Please choose a shorter path (under 121 characters) to ensure results can be generated successfully.';
export const FOLDER_UNWRITABLE_TEXT =
  'Unable to access the selected folder. It may not be mounted, or you may lack write permissions. Please select a different folder.';

export const isResultsPathTooLong = (path: string): boolean => path.length > RESULTS_PATH_LIMIT;

export interface WriteTestFs {
  exists(path: string): Promise<boolean>;
  mkdir(path: string, options: { recursive: true }): Promise<void>;
  writeTextFile(path: string, data: string): Promise<void>;
  remove(path: string): Promise<void>;
}

export class FolderNotWritableError extends Error {
  override name = 'FolderNotWritableError';
}

const joinPath = (folder: string, name: string) =>
  folder.endsWith('/') || folder.endsWith('\\') ? `${folder}${name}` : `${folder}/${name}`;

/**
 * Proves the folder takes files: creates it with its parents when missing, writes a test file and
 * removes it again. Failing to create either throws `FolderNotWritableError`; failing only to
 * remove the file is logged and passes.
 */
export async function checkFolderWritable(
  folder: string,
  fs: WriteTestFs,
  log: { error(message: string): void; warn(message: string): void },
): Promise<void> {
  const file = joinPath(folder, WRITE_TEST_FILE);
  try {
    if (!(await fs.exists(folder))) await fs.mkdir(folder, { recursive: true });
    await fs.writeTextFile(file, '');
  } catch (error) {
    log.error(`User does not have permission to write to their chosen directory: ${String(error)}`);
    throw new FolderNotWritableError(String(error));
  }
  try {
    await fs.remove(file);
  } catch {
    log.warn(
      'Error removing dummy file after checking user directory write permissions, user has write but not delete permissions',
    );
  }
}

/** The settings whose value differs from the one read: only these are sent. */
export function editedSettings(read: Record<string, string>, edited: Record<string, string>): Record<string, string> {
  const changed: Record<string, string> = {};
  for (const [id, value] of Object.entries(edited)) {
    if ((read[id] ?? '') !== value) changed[id] = value;
  }
  return changed;
}

/** The settings for a log line, secret values replaced. */
export function maskedSettings(settings: Record<string, string>, secretIds: ReadonlySet<string>): Record<string, string> {
  return Object.fromEntries(Object.entries(settings).map(([id, value]) => [id, secretIds.has(id) ? '******' : value]));
}

export const CONFIRMATION_PHRASE = 'I understand';
export const confirmationMatches = (typed: string): boolean =>
  typed.trim().toLowerCase() === CONFIRMATION_PHRASE.toLowerCase();

/** The hub's address of a user's public keys; the name is one path segment whatever it holds. */
export const publicKeysPath = (username: string, id?: string | number): string => {
  const base = `/api/${encodeURIComponent(username)}/keys`;
  return id === undefined ? `${base}?version=2` : `${base}/${encodeURIComponent(String(id))}`;
};
