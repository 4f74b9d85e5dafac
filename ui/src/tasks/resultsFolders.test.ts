import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import {
  getPrimaryResultsDirectory,
  getPrimaryResultsDirectoryIfExists,
  hasTaskResults,
  isCanonicalPath,
  isProjectReportPath,
  primaryFolderName,
  projectFolderNamePart,
  taskResultsDirectory,
  userSettingsStoreName,
} from './resultsFolders';

let plugins: PluginDoubles;
const LOCAL = '/home/test/.local/share/com.corvanta.desktop';
const SUB = 'auth0|user-1';

beforeEach(() => {
  plugins = installPluginDoubles();
});
afterEach(() => plugins.restore());

const put = (path: string, text = 'x') => {
  for (let p = path.slice(0, path.lastIndexOf('/')); p !== ''; p = p.slice(0, p.lastIndexOf('/'))) plugins.dirs.add(p);
  plugins.files.set(path, new TextEncoder().encode(text));
};
const setLocation = (location: string) => plugins.stores.set(userSettingsStoreName(SUB), { 'global-primary-results-location': location });
const logLines = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  return plugins.logs.map((l) => l.message);
};

describe('folder names', () => {
  it('names the settings store after the user', () => {
    expect(userSettingsStoreName('auth0|abc|d')).toBe('auth0_abc|d-settings.json');
  });

  it.each([
    ['keeps the allowed characters', "Ann's (Study) £5 & ~more=+,`§±!$%-_", "Ann's (Study) £5 & ~more=+,`§±!$%-_"],
    ['replaces others and collapses runs', 'a/b\\c..d:*?é__e', 'a_b_c_d_e'],
    ['cuts at 52 characters', 'x'.repeat(60), 'x'.repeat(52)],
  ])('%s', (_name, name, expected) => {
    expect(projectFolderNamePart(name)).toBe(expected);
  });

  it('gives an 80-character name with slashes at most 52 characters, "--" and six of the id', () => {
    const name = 'ab/'.repeat(26) + 'cd';
    const folder = primaryFolderName('abcdef123456', name);
    const [part, id] = folder.split('--');
    expect(part!.length).toBeLessThanOrEqual(52);
    expect(part).not.toContain('/');
    expect(id).toBe('abcdef');
  });

  it.each(['../x', 'a/b', 'a b', '', 'a.b'])('refuses the project id %j before making a path', async (id) => {
    await expect(taskResultsDirectory(id)).rejects.toThrow(/may hold only letters, digits/);
    expect(() => primaryFolderName(id, 'name')).toThrow(/may hold only letters, digits/);
  });

  it('answers the project folder with a trailing separator', async () => {
    await expect(taskResultsDirectory('p_1-A')).resolves.toBe(`${LOCAL}/task-results/p_1-A/`);
  });
});

describe('primary results folder', () => {
  it('lies under the results location when one is set and the project has a name, and is created', async () => {
    setLocation('/data/results');
    const path = await getPrimaryResultsDirectory('abcdef99', 'My study', SUB);
    expect(path).toBe('/data/results/corvanta-results/My study--abcdef');
    expect(plugins.dirs.has(path)).toBe(true);
  });

  it.each([
    ['no location', undefined, 'My study'],
    ['no project name', '/data/results', undefined],
  ])('lies in the project reports folder with %s', async (_name, location, projectName) => {
    if (location) setLocation(location);
    await expect(getPrimaryResultsDirectory('abcdef99', projectName, SUB)).resolves.toBe(`${LOCAL}/task-results/abcdef99/project-reports`);
  });

  it('still answers the path when it cannot be created, and logs why', async () => {
    plugins.bridge.handle('plugin:fs|mkdir', () => {
      throw 'denied';
    });
    await expect(getPrimaryResultsDirectory('p1', undefined, SUB)).resolves.toBe(`${LOCAL}/task-results/p1/project-reports`);
    expect(await logLines()).toContain(`Could not ensure primary results directory exists for path ${LOCAL}/task-results/p1/project-reports: denied`);
  });

  it('answers null for a missing folder and for a failed check', async () => {
    await expect(getPrimaryResultsDirectoryIfExists('p1', undefined, SUB)).resolves.toBeNull();
    plugins.dirs.add(`${LOCAL}/task-results/p1/project-reports`);
    await expect(getPrimaryResultsDirectoryIfExists('p1', undefined, SUB)).resolves.toBe(`${LOCAL}/task-results/p1/project-reports`);
    plugins.bridge.handle('plugin:fs|exists', () => {
      throw 'io';
    });
    await expect(getPrimaryResultsDirectoryIfExists('p1', undefined, SUB)).resolves.toBeNull();
    expect(await logLines()).toContain(`Could not check if primary results directory exists for path ${LOCAL}/task-results/p1/project-reports: io`);
  });
});

describe('hasTaskResults', () => {
  const run = `${LOCAL}/task-results/p1/t1`;
  it.each<[string, string[], boolean]>([
    ['no folder', [], false],
    ['only dot files, at any depth', [`${run}/.DS_Store`, `${run}/sub/.hidden`, `${run}/sub/deeper/.x`], false],
    ['a visible file deep down', [`${run}/.DS_Store`, `${run}/sub/deeper/report.csv`], true],
    ['a visible file at the top', [`${run}/out.json`], true],
  ])('%s', async (_name, files, expected) => {
    for (const file of files) put(file);
    await expect(hasTaskResults('p1', 't1')).resolves.toBe(expected);
  });

  it('answers false and logs on an error or an unsafe id', async () => {
    await expect(hasTaskResults('p1', '../../secrets')).resolves.toBe(false);
    put(`${run}/x`);
    plugins.bridge.handle('plugin:fs|read_dir', () => {
      throw 'io';
    });
    await expect(hasTaskResults('p1', 't1')).resolves.toBe(false);
    const lines = await logLines();
    expect(lines).toContain('Failed to check if results exist for projectId p1 and taskId t1: io');
    expect(lines.some((l) => l.startsWith('Failed to check if results exist for projectId p1 and taskId ../../secrets: '))).toBe(true);
  });
});

describe('report paths the orchestrator may name', () => {
  const links = new Set<string>();
  beforeEach(() => {
    links.clear();
    plugins.bridge.handle('plugin:fs|lstat', (a) => {
      const path = String(a.path);
      // As the grant has it: lstat only inside the application's folders.
      if (!path.startsWith(`${LOCAL}/`)) throw 'Command plugin:fs|lstat not allowed by ACL';
      const isFile = plugins.files.has(path);
      const isDir = plugins.dirs.has(path);
      if (!isFile && !isDir && !links.has(path)) throw `failed to read ${path}: No such file or directory (os error 2)`;
      return { isFile: isFile && !links.has(path), isDirectory: isDir && !links.has(path), isSymlink: links.has(path), size: 0,
               mtime: 0, atime: 0, birthtime: null, readonly: false, mode: 0, uid: 0, gid: 0 };
    });
  });

  it('are canonical absolute paths', () => {
    expect(isCanonicalPath('/a/b.xlsx')).toBe(true);
    for (const path of ['a/b', '/a/../b', '/a/./b', '/a//b', '/a/b/', '/a/b\u0000c', '/a\\..\\b']) expect(isCanonicalPath(path)).toBe(false);
  });

  it.each<[string, string, string, boolean]>([
    ['a report in the project\'s task results', 'p1', `${LOCAL}/task-results/p1/project-reports/Patient_tracker.xlsx`, true],
    ['a report in the primary folder of the project', 'abcdef99', '/data/results/corvanta-results/Study--abcdef/Patient_tracker.xlsx', true],
    ['another project\'s results', 'p1', `${LOCAL}/task-results/p2/project-reports/Patient_tracker.xlsx`, false],
    ['a primary folder of another project', 'abcdef99', '/data/results/corvanta-results/Study--zzzzzz/Patient_tracker.xlsx', false],
    ['a path stepping out with ".."', 'p1', `${LOCAL}/task-results/p1/../../pod-config/user-1.json`, false],
    ['a file elsewhere', 'p1', '/home/test/.ssh/id_ed25519', false],
    ['the folder itself', 'p1', `${LOCAL}/task-results/p1/project-reports`, false],
    ['an unsafe project id', '../p1', `${LOCAL}/task-results/p1/project-reports/Patient_tracker.xlsx`, false],
    ['a missing file', 'p1', `${LOCAL}/task-results/p1/project-reports/none.xlsx`, false],
  ])('%s', async (_name, projectId, path, expected) => {
    setLocation('/data/results');
    put(`${LOCAL}/task-results/p1/project-reports/Patient_tracker.xlsx`);
    put(`${LOCAL}/task-results/p2/project-reports/Patient_tracker.xlsx`);
    put(`${LOCAL}/pod-config/user-1.json`);
    put('/data/results/corvanta-results/Study--abcdef/Patient_tracker.xlsx');
    put('/data/results/corvanta-results/Study--zzzzzz/Patient_tracker.xlsx');
    put('/home/test/.ssh/id_ed25519');
    await expect(isProjectReportPath(projectId, path, SUB)).resolves.toBe(expected);
  });

  it('refuses a report reached through a link below the results folder', async () => {
    put(`${LOCAL}/task-results/p1/out/Patient_tracker.xlsx`);
    links.add(`${LOCAL}/task-results/p1/out`);
    await expect(isProjectReportPath('p1', `${LOCAL}/task-results/p1/out/Patient_tracker.xlsx`, SUB)).resolves.toBe(false);
  });
});
