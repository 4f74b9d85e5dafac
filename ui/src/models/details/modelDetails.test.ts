import { describe, expect, it } from 'vitest';
import {
  accessRequestPath,
  accessRequestsPath,
  answerReached,
  codeFileName,
  deleteBlockedReason,
  editChoice,
  readDetailsQuery,
  shownCodeHash,
  splitRequests,
  versionDetailsPath,
  versionsPath,
  weightsFileName,
  weightsToSave,
} from './modelDetails';
import { CORRUPT_ZSTD, rawFrame } from '../../testing/zstdFrames';

const text = (value: string) => new TextEncoder().encode(value);

describe('model details paths', () => {
  it('reads the query, with a version only when it is a number', () => {
    expect(readDetailsQuery(new URLSearchParams('modelOwner=ada&modelName=m-1&modelVersion=3'))).toEqual({ owner: 'ada', name: 'm-1', version: 3 });
    expect(readDetailsQuery(new URLSearchParams('modelOwner=ada&modelName=m-1&modelVersion=3x')).version).toBeUndefined();
    expect(readDetailsQuery(new URLSearchParams('')).version).toBeUndefined();
  });

  it.each([
    ['plain names', 'ada', 'm-1', 2, 'p1', '/api/models/ada/m-1?limit=9999&order=asc', '/api/models/ada/m-1/2/projects/p1'],
    ['names with separators', 'a/b', 'x?y#z', 2, '../p 1', '/api/models/a%2Fb/x%3Fy%23z?limit=9999&order=asc', '/api/models/a%2Fb/x%3Fy%23z/2/projects/..%2Fp%201'],
  ])('puts %s into paths one segment each', (_, owner, name, version, project, versions, request) => {
    expect(versionsPath(owner, name)).toBe(versions);
    expect(accessRequestPath(owner, name, version, project)).toBe(request);
    expect(accessRequestsPath(owner, name, version)).toBe(request.slice(0, request.lastIndexOf('/')));
  });

  it('asks the details by name, owner and version in the query', () => {
    expect(versionDetailsPath({ owner: 'a&b', name: 'm', version: 4 })).toBe('/api/models?modelName=m&modellerName=a%26b&modelVersion=4');
  });

  it('names the saved files after owner, name and version', () => {
    expect(codeFileName('ada', 'm-1', 3)).toBe('Model-ada-m-1-v3.py');
    expect(weightsFileName('ada', 'm-1', 3)).toBe('Model-weights-ada-m-1-v3');
  });
});

describe('code hash', () => {
  it.each([
    ['a stored hash as it is', 'ab'.repeat(32), 'print(1)', 'ab'.repeat(32)],
    ['the code’s hash for UNKNOWN', 'UNKNOWN', 'abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    ['nothing for UNKNOWN until the code is read', 'UNKNOWN', undefined, undefined],
    ['nothing when none is stored', undefined, 'abc', undefined],
  ])('shows %s', async (_, stored, code, shown) => {
    await expect(shownCodeHash(stored, code)).resolves.toBe(shown);
  });
});

describe('fetched weights', () => {
  it('decodes every frame of a compressed file, one after another', () => {
    const log: string[] = [];
    const both = new Uint8Array([...rawFrame(text('first frame|')), ...rawFrame(text('second frame'))]);
    expect(new TextDecoder().decode(weightsToSave(both, (line) => log.push(line)))).toBe('first frame|second frame');
    expect(log).toEqual([]);
  });

  it('keeps content that is not compressed as it came', () => {
    const plain = text('not zstd at all');
    expect(weightsToSave(plain, () => undefined)).toBe(plain);
  });

  it('keeps a corrupt compressed file as fetched, and logs why', () => {
    const log: string[] = [];
    expect(weightsToSave(CORRUPT_ZSTD, (line) => log.push(line))).toBe(CORRUPT_ZSTD);
    expect(log).toHaveLength(1);
    expect(log[0]).toMatch(/^Failed to decompress model weights file: Failed to decompress zstd file: ./);
  });
});

describe('access requests', () => {
  it('splits approved (active) from every other state', () => {
    const requests = [{ state: 'active' }, { state: 'requested' }, {}, { state: 'rejected' }];
    expect(splitRequests(requests)).toEqual({ approved: [{ state: 'active' }], pending: [{ state: 'requested' }, {}, { state: 'rejected' }] });
  });

  it.each([
    [{ state: 'active' }, 'active', true],
    [{ state: 'requested' }, 'active', false],
    [{ success: true }, 'active', false],
    [undefined, 'active', false],
    [{ state: 'rejected' }, 'rejected', true],
    [{ state: 'active' }, 'rejected', false],
  ] as const)('answer %j reaches %s: %s', (answer, state, reached) => {
    expect(answerReached(answer, state)).toBe(reached);
  });

  it.each([
    [0, undefined],
    [1, 'This model can not be deleted because it is connected to 1 project'],
    [2, 'This model can not be deleted because it is connected to 2 projects'],
  ])('delete with %i approved projects: %s', (count, reason) => {
    expect(deleteBlockedReason(count)).toBe(reason);
  });
});

describe('saving an edit', () => {
  const current = { modelName: 'm-1', code: 'print(1)\n', modelDescription: 'About', privateModel: true, modelCodeHidden: false };
  it.each([
    ['nothing changed', current, false, 'details'],
    ['the description and the visibility', { ...current, modelDescription: 'New words', privateModel: false, modelCodeHidden: true }, false, 'details'],
    ['one character of the code', { ...current, code: 'print(2)\n' }, false, 'new-version'],
    ['the name', { ...current, modelName: 'm-2' }, false, 'new-version'],
    ['only a new weights file', current, true, 'new-version'],
  ] as const)('%s → %s', (_, edited, newWeights, choice) => {
    expect(editChoice(current, edited, newWeights)).toBe(choice);
  });
});
