import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import type { HubAnswer, HubCaller } from '../tasks/hub';
import {
  CODE_UPLOAD_FAILED,
  codeHash,
  COMPRESSION_FAILED,
  CREATE_FAILED,
  createBody,
  createModel,
  CreateModelError,
  EMPTY_MODEL_FORM,
  modelCodeError,
  modelDescriptionError,
  modelNameError,
  NAME_INVALID,
  NAME_REQUIRED,
  NAME_TOO_SHORT,
  WEIGHTS_UPLOAD_FAILED,
  type CreateModelDeps,
  type ModelFormSubmission,
} from './createModel';
import { decompressFrames, isZstd } from './zstd';

describe('model form rules', () => {
  it.each([
    ['a-b', undefined],
    ['abc', undefined],
    ['Model-2', undefined],
    ['', NAME_REQUIRED],
    ['ab', NAME_TOO_SHORT],
    ['-abc', NAME_INVALID],
    ['abc-', NAME_INVALID],
    ['a--b', NAME_INVALID],
    ['a_b', NAME_INVALID],
    ['a b', NAME_INVALID],
    ['modèle', NAME_INVALID],
  ])('the name %j gives %j', (name, error) => {
    expect(modelNameError(name)).toBe(error);
  });

  it('names the texts of the rules', () => {
    expect(NAME_TOO_SHORT).toBe('Model name must be atleast 3 characters long');
    expect(NAME_INVALID).toBe(
      'Model name can only contain alphanumeric characters or hyphens, cannot have multiple consecutive hyphens and cannot begin or end with a hyphen',
    );
  });

  it.each([
    ['', 'Model description is required', 'Please write or upload model code'],
    ['  \n', 'Model description is required', 'Please write or upload model code'],
    ['x', undefined, undefined],
  ])('a description or code of %j gives %j / %j', (text, description, code) => {
    expect(modelDescriptionError(text)).toBe(description);
    expect(modelCodeError(text)).toBe(code);
  });
});

describe('the create request body', () => {
  it.each([
    ['empty code', '', ''],
    ['"abc"', 'abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    ['a text beyond ASCII', 'héllo wörld ✓', 'c2a59c71097b678dc5af2eb1f98ddc575b63948b0fa6740071a945673aaada4d'],
  ])('hashes %s as the SHA-256 of its UTF-8 bytes', async (_case, text, hash) => {
    expect(await codeHash(text)).toBe(hash);
  });

  it('holds the fields in order, with the size of the code in UTF-8 bytes', async () => {
    const body = await createBody({ ...EMPTY_MODEL_FORM, modelName: 'm-1', modelDescription: 'd', code: 'é✓' });
    expect(Object.keys(body)).toEqual(['modelName', 'modelDescription', 'modelSize', 'privateModel', 'modelCodeHidden', 'modelHash']);
    expect(body).toMatchObject({ modelSize: 5, privateModel: true, modelCodeHidden: false, modelHash: await codeHash('é✓') });
  });
});

interface HubCall {
  method: string;
  path: string;
  body: unknown;
}
interface Upload {
  url: string;
  headers: unknown;
  fields: [string, string][];
  fileName: string;
  bytes: Uint8Array;
}

const ok = (data: unknown): HubAnswer => ({ ok: true, status: 200, data });
const CODE_GRANT = { uploadUrl: 'https://storage.test/code', uploadFields: { key: 'models/m/1/code', policy: 'p', 'x-amz-signature': 's' } };
const WEIGHTS_GRANT = { uploadUrl: 'https://storage.test/weights', uploadFields: { key: 'models/m/1/weights', policy: 'q' } };

/** A hub and storage scripted per test; every call recorded. */
function world({
  create = ok({ success: true, version: 3, alreadyExisted: false, ...CODE_GRANT }),
  weights = ok({ success: true, ...WEIGHTS_GRANT }),
  storage = () => new Response(null, { status: 204 }),
}: {
  create?: HubAnswer | (() => never);
  weights?: HubAnswer;
  storage?: (url: string) => Response;
} = {}) {
  const calls: HubCall[] = [];
  const uploads: Upload[] = [];
  const toasts: string[] = [];
  const hub = (async (method: string, path: string, body?: unknown) => {
    calls.push({ method, path, body });
    if (method === 'POST') return typeof create === 'function' ? create() : create;
    return weights;
  }) as HubCaller;
  const storageFetch = async (url: string, init?: RequestInit) => {
    const form = init?.body as FormData;
    const file = form.get('file') as File;
    uploads.push({
      url,
      headers: init?.headers,
      fields: [...form.entries()].filter(([name]) => name !== 'file').map(([name, value]) => [name, String(value)]),
      fileName: file.name,
      bytes: new Uint8Array(await file.arrayBuffer()),
    });
    return storage(url);
  };
  const deps = (extra: Partial<CreateModelDeps> = {}): CreateModelDeps => ({
    hub,
    storageFetch,
    compressWeights: false,
    showError: (text) => toasts.push(text),
    ...extra,
  });
  return { calls, uploads, toasts, deps };
}

const weightsFile = (bytes: Uint8Array, name = 'weights.bin') => new File([bytes as BlobPart], name);
const submission = (extra: Partial<ModelFormSubmission> = {}): ModelFormSubmission => ({
  ...EMPTY_MODEL_FORM,
  modelName: 'my-model',
  modelDescription: 'A *model*',
  code: 'print("hello")\n',
  ...extra,
});
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);

describe('createModel', () => {
  let plugins: PluginDoubles;
  beforeEach(() => {
    plugins = installPluginDoubles();
  });
  afterEach(() => plugins.restore());

  it('registers the version, uploads the code as "fileName" with every grant field, then the weights', async () => {
    const w = world();
    const file = weightsFile(Uint8Array.of(1, 2, 3, 4, 5));
    const answer = await createModel(w.deps(), submission({ modelWeightsFile: file }));

    expect(answer).toMatchObject({ success: true, version: 3 });
    expect(w.calls.map((c) => [c.method, c.path])).toEqual([
      ['POST', '/api/models'],
      ['PUT', '/api/models'],
    ]);
    expect(w.calls[1]!.body).toEqual({ modelName: 'my-model', modelVersion: 3, weightSize: 5, weightFileName: 'weights.bin' });
    expect(w.uploads.map((u) => [u.url, u.fields, u.fileName, u.headers])).toEqual([
      [CODE_GRANT.uploadUrl, Object.entries(CODE_GRANT.uploadFields), 'fileName', undefined],
      [WEIGHTS_GRANT.uploadUrl, Object.entries(WEIGHTS_GRANT.uploadFields), 'weights.bin', undefined],
    ]);
    expect(text(w.uploads[0]!.bytes)).toBe('print("hello")\n');
    expect(Array.from(w.uploads[1]!.bytes)).toEqual([1, 2, 3, 4, 5]);
    expect(w.toasts).toEqual([]);
  });

  it.each([
    ['a weight storage key reuses the stored weights', 'models/m/2/weights', { modelName: 'my-model', modelVersion: 3, weightStorageKey: 'models/m/2/weights' }],
    ['without a file or a key it names neither', undefined, { modelName: 'my-model', modelVersion: 3 }],
  ])('%s, and nothing more is uploaded than the code', async (_case, key, body) => {
    const w = world();
    await createModel(w.deps(), submission(), key);
    expect(w.calls[1]!.body).toEqual(body);
    expect(w.uploads.map((u) => u.fileName)).toEqual(['fileName']);
  });

  it('prefers a newly chosen file to the stored weights', async () => {
    const w = world();
    await createModel(w.deps(), submission({ modelWeightsFile: weightsFile(Uint8Array.of(9)) }), 'models/m/2/weights');
    expect(w.calls[1]!.body).toEqual({ modelName: 'my-model', modelVersion: 3, weightSize: 1, weightFileName: 'weights.bin' });
  });

  it('with compression on sends the weights as frames under the name with ".zst" and the compressed size', async () => {
    const w = world();
    const bytes = new Uint8Array(64 * 1024).map((_, i) => i % 7);
    await createModel(w.deps({ compressWeights: true }), submission({ modelWeightsFile: weightsFile(bytes, 'w.pt') }));
    const sent = w.uploads[1]!;
    expect(sent.fileName).toBe('w.pt.zst');
    expect(isZstd(sent.bytes)).toBe(true);
    expect(w.calls[1]!.body).toEqual({ modelName: 'my-model', modelVersion: 3, weightSize: sent.bytes.length, weightFileName: 'w.pt.zst' });
    expect(sent.bytes.length).toBeLessThan(bytes.length);
    expect(Array.from(decompressFrames(sent.bytes))).toEqual(Array.from(bytes));
  });

  it('logs a failed compression and sends the file as it was chosen', async () => {
    const w = world();
    const bytes = Uint8Array.of(5, 6, 7);
    const deps = w.deps({ compressWeights: true, compress: () => Promise.reject(new Error('out of memory')) });
    await createModel(deps, submission({ modelWeightsFile: weightsFile(bytes, 'w.pt') }));
    expect(w.uploads[1]).toMatchObject({ fileName: 'w.pt', bytes });
    expect(w.calls[1]!.body).toMatchObject({ weightSize: 3, weightFileName: 'w.pt' });
    expect(plugins.logs.map((l) => l.message)).toContain(`${COMPRESSION_FAILED}out of memory`);
  });

  const registered = expect.objectContaining({ version: 3 });
  it.each([
    {
      case: 'the hub refusing the version',
      setup: { create: { ok: false, status: 409, data: { success: false, errorMessage: 'Quota reached' } } },
      message: `${CREATE_FAILED}: Quota reached`,
      created: undefined,
      hubCalls: 1,
      uploads: 0,
    },
    {
      case: 'a 2xx answer with the failure record',
      setup: { create: ok({ success: false, errorMessage: 'Name taken by another user' }) },
      message: `${CREATE_FAILED}: Name taken by another user`,
      created: undefined,
      hubCalls: 1,
      uploads: 0,
    },
    {
      case: 'an unreachable hub',
      setup: {
        create: () => {
          throw new Error('Request cancelled');
        },
      },
      message: `${CREATE_FAILED}: Request cancelled`,
      created: undefined,
      hubCalls: 1,
      uploads: 0,
    },
    {
      case: 'a success without an upload address',
      setup: { create: ok({ success: true, version: 3 }) },
      message: `${CODE_UPLOAD_FAILED}the hub gave no upload address`,
      created: registered,
      hubCalls: 1,
      uploads: 0,
    },
    {
      case: 'storage refusing the code',
      setup: { storage: () => new Response('denied', { status: 403, statusText: 'Forbidden' }) },
      message: `${CODE_UPLOAD_FAILED}Forbidden`,
      created: registered,
      hubCalls: 1,
      uploads: 1,
    },
    {
      case: 'a weights request refused',
      setup: { weights: { ok: false, status: 500, data: { success: false, errorMessage: 'No space' } } },
      message: `${WEIGHTS_UPLOAD_FAILED}No space`,
      created: registered,
      hubCalls: 2,
      uploads: 1,
    },
    {
      case: 'a weights answer without an upload address for the chosen file',
      setup: { weights: ok({ success: true }) },
      message: `${WEIGHTS_UPLOAD_FAILED}the hub gave no upload address`,
      created: registered,
      hubCalls: 2,
      uploads: 1,
    },
    {
      case: 'storage refusing the weights (no status text)',
      setup: { storage: (url: string) => new Response(null, { status: url.endsWith('weights') ? 500 : 204 }) },
      message: `${WEIGHTS_UPLOAD_FAILED}HTTP 500`,
      created: registered,
      hubCalls: 2,
      uploads: 2,
    },
  ])('fails on $case: the toast, the rejection, and no later step', async ({ setup, message, created, hubCalls, uploads }) => {
    const w = world(setup as Parameters<typeof world>[0]);
    const attempt = createModel(w.deps(), submission({ modelWeightsFile: weightsFile(Uint8Array.of(1)) }));
    await expect(attempt).rejects.toBeInstanceOf(CreateModelError);
    const error = (await attempt.catch((e: unknown) => e)) as CreateModelError;
    expect(error.message).toBe(message);
    expect(error.created).toEqual(created);
    expect(w.toasts).toEqual([message]);
    expect(w.calls).toHaveLength(hubCalls);
    expect(w.uploads).toHaveLength(uploads);
  });

  it('a storage that cannot be reached fails the code upload with the reason', async () => {
    const w = world();
    const deps = w.deps({
      storageFetch: () => Promise.reject(new Error('connection refused')),
    });
    await expect(createModel(deps, submission())).rejects.toThrow(`${CODE_UPLOAD_FAILED}connection refused`);
    expect(w.calls).toHaveLength(1);
  });
});
