import { describe, expect, it, vi } from 'vitest';
import {
  FolderNotWritableError,
  checkFolderWritable,
  confirmationMatches,
  editedSettings,
  isResultsPathTooLong,
  maskedSettings,
  publicKeysPath,
  type WriteTestFs,
} from './application';
import { orchestratorSettingsConfig, pickSettings, shownValue } from './orchestratorSettings';

describe('results folder', () => {
  it.each([
    [120, false],
    [121, false],
    [122, true],
  ])('a path of %d characters is too long: %j', (length, tooLong) => {
    expect(isResultsPathTooLong('/'.padEnd(length, 'a'))).toBe(tooLong);
  });

  const fakeFs = (fail: Partial<Record<keyof WriteTestFs, boolean>>, existing = true) => {
    const calls: string[] = [];
    const step = (name: keyof WriteTestFs) => async (path: string) => {
      calls.push(`${name} ${path}`);
      if (fail[name]) throw new Error(`${name} refused`);
      return name === 'exists' ? existing : undefined;
    };
    const fs = { exists: step('exists'), mkdir: step('mkdir'), writeTextFile: step('writeTextFile'), remove: step('remove') };
    return { fs: fs as unknown as WriteTestFs, calls };
  };
  const log = () => ({ error: vi.fn(), warn: vi.fn() });

  it('creates a missing folder, writes the test file and removes it', async () => {
    const { fs, calls } = fakeFs({}, false);
    await checkFolderWritable('/data/out', fs, log());
    expect(calls).toEqual([
      'exists /data/out',
      'mkdir /data/out',
      'writeTextFile /data/out/corvanta_test.txt',
      'remove /data/out/corvanta_test.txt',
    ]);
  });

  it.each([['mkdir' as const, false], ['writeTextFile' as const, true]])(
    'a refused %s fails the choice and is logged',
    async (step, existing) => {
      const { fs } = fakeFs({ [step]: true }, existing);
      const lines = log();
      await expect(checkFolderWritable('/ro', fs, lines)).rejects.toBeInstanceOf(FolderNotWritableError);
      expect(lines.error).toHaveBeenCalledWith(
        `User does not have permission to write to their chosen directory: Error: ${step} refused`,
      );
    },
  );

  it('a refused removal is logged and the choice goes on', async () => {
    const { fs } = fakeFs({ remove: true });
    const lines = log();
    await checkFolderWritable('/wo/', fs, lines);
    expect(lines.warn).toHaveBeenCalledWith(
      'Error removing dummy file after checking user directory write permissions, user has write but not delete permissions',
    );
  });
});

describe('orchestrator settings', () => {
  const read = { ORCHESTRATOR_LOG_LEVEL: 'INFO', CORVANTA_TASK_BATCH_SIZE: '16' };
  it.each([
    ['only the log level', { ...read, ORCHESTRATOR_LOG_LEVEL: 'DEBUG' }, { ORCHESTRATOR_LOG_LEVEL: 'DEBUG' }],
    ['nothing', { ...read }, {}],
    ['a value never read', { ...read, CORVANTA_USE_MPS: 'true' }, { CORVANTA_USE_MPS: 'true' }],
    ['an empty value never read', { ...read, CORVANTA_HUGGINGFACE_USER_ACCESS_TOKEN: '' }, {}],
  ])('editing %s sends exactly that', (_name, edited, sent) => {
    expect(editedSettings(read, edited)).toEqual(sent);
  });

  it('masks secret values for logs', () => {
    const secret = new Set(['CORVANTA_HUGGINGFACE_USER_ACCESS_TOKEN']);
    expect(maskedSettings({ CORVANTA_HUGGINGFACE_USER_ACCESS_TOKEN: 'hf_abc', ORCHESTRATOR_LOG_LEVEL: 'WARN' }, secret)).toEqual({
      CORVANTA_HUGGINGFACE_USER_ACCESS_TOKEN: '******',
      ORCHESTRATOR_LOG_LEVEL: 'WARN',
    });
  });
});

describe('reset confirmation', () => {
  it.each([
    ['I understand', true],
    ['  i UNDERSTAND \n', true],
    ['I understan', false],
    ['I  understand', false],
    ['', false],
  ])('%j enables the reset: %j', (typed, enabled) => {
    expect(confirmationMatches(typed)).toBe(enabled);
  });
});

describe('public keys addresses', () => {
  it.each([
    ['alice', undefined, '/api/alice/keys?version=2'],
    ['alice', 7, '/api/alice/keys/7'],
    ['../admin', undefined, '/api/..%2Fadmin/keys?version=2'],
    ['a b?x=1#', 'k/1', '/api/a%20b%3Fx%3D1%23/keys/k%2F1'],
  ])('%j, key %j: %s', (name, id, path) => {
    expect(publicKeysPath(name, id)).toBe(path);
  });
});

describe('orchestrator settings view', () => {
  it.each([
    ['ORCHESTRATOR_LOG_LEVEL', undefined, 'INFO'],
    ['CORVANTA_MAX_CONSECUTIVE_BATCH_FAILURES', '-1', 'Unset'],
    ['CORVANTA_MODEL_INFERENCE_READ_AHEAD_FILES', '', '1 file'],
    ['CORVANTA_USE_MPS', undefined, 'false'],
    ['CORVANTA_HUGGINGFACE_USER_ACCESS_TOKEN', undefined, 'Not available'],
    ['CORVANTA_HUGGINGFACE_USER_ACCESS_TOKEN', 'hf_secret', '******'],
  ])('%s with %j shows %s', (id, value, text) => {
    const setting = orchestratorSettingsConfig.settings.find((s) => s.id === id)!;
    expect(shownValue(setting, value)).toBe(text);
  });

  it('reads only the table ids, dropping empty values', () => {
    expect(pickSettings({ ORCHESTRATOR_LOG_LEVEL: 'WARN', HTTPS_PROXY: 'http://p', CORVANTA_USE_MPS: '' })).toEqual({
      ORCHESTRATOR_LOG_LEVEL: 'WARN',
    });
  });
});
