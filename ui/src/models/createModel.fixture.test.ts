// @vitest-environment node
// createModel against the fixture server's hub and storage stand-in, over loopback HTTP: what the
// page uploads is what a download of the version gives back, byte for byte.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { HubCaller } from '../tasks/hub';
import { codeHash, createModel, EMPTY_MODEL_FORM, type CreateModelDeps, type ModelFormSubmission } from './createModel';
import { decompressFrames, isZstd } from './zstd';

const SERVER = fileURLToPath(new URL('../../../tests/fixtures/ui-fixture-server/server.mjs', import.meta.url));

let server: ChildProcess;
let origin = '';

beforeAll(async () => {
  server = spawn(process.execPath, [SERVER], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise<string>((resolve, reject) => {
    server.once('error', reject);
    createInterface({ input: server.stdout! }).once('line', resolve);
  });
  origin = (JSON.parse(line) as { http: string }).http;
});
afterAll(() => {
  server.stdin?.end();
  server.kill();
});
beforeEach(async () => {
  await fetch(`${origin}/__control/reset`, { method: 'POST' });
});

const hub: HubCaller = async (method, path, body) => {
  const response = await fetch(`${origin}/hub${path}`, {
    method,
    headers: { 'content-type': 'application/json', authorization: 'Bearer fixture' },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  const text = await response.text();
  return { ok: response.ok, status: response.status, data: text ? (JSON.parse(text) as never) : undefined };
};

const deps = (compressWeights: boolean): CreateModelDeps => ({
  hub,
  storageFetch: (url, init) => fetch(url, init),
  compressWeights,
  showError: (text) => {
    throw new Error(`unexpected toast: ${text}`);
  },
});

interface Details {
  modelVersion: number;
  modelHash: string;
  modelDownloadUrl: string;
  weightsDownloadUrl?: string;
  weightStorageKey: string | null;
}

async function details(name: string, version: number): Promise<Details> {
  const answer = await hub<Details>('GET', `/api/models?modelName=${name}&modellerName=e2e-user&modelVersion=${version}`);
  expect(answer.status).toBe(200);
  return answer.data!;
}
const download = async (url: string) => new Uint8Array(await (await fetch(url)).arrayBuffer());

/** Seeded bytes that look like float weights. */
function weightsLike(size: number): Uint8Array {
  const floats = new Float32Array(size / 4);
  let state = 3;
  for (let i = 0; i < floats.length; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    floats[i] = Math.round(((state >>> 8) / 0xffffff - 0.5) * 256) / 256;
  }
  return new Uint8Array(floats.buffer);
}

const submission = (extra: Partial<ModelFormSubmission> = {}): ModelFormSubmission => ({
  ...EMPTY_MODEL_FORM,
  modelName: 'retina-net',
  modelDescription: 'Finds *things*',
  code: 'import torch\nprint("héllo")\n',
  ...extra,
});

describe('createModel with the fixture hub and storage', () => {
  it('10 MiB of compressed weights and the code download back as they were sent', async () => {
    const weights = weightsLike(10 * 1024 * 1024);
    const answer = await createModel(deps(true), submission({ modelWeightsFile: new File([weights as BlobPart], 'weights.pt') }));
    expect(answer).toMatchObject({ success: true, version: 1, alreadyExisted: false });

    const version = await details('retina-net', 1);
    expect(version.modelHash).toBe(await codeHash(submission().code));
    expect(new TextDecoder().decode(await download(version.modelDownloadUrl))).toBe(submission().code);
    expect(version.weightStorageKey).toMatch(/weights\.pt\.zst$/);
    const stored = await download(version.weightsDownloadUrl!);
    expect(isZstd(stored)).toBe(true);
    expect(Buffer.from(decompressFrames(stored)).equals(Buffer.from(weights))).toBe(true);
  });

  it('uncompressed weights arrive byte for byte; a known name makes the next version, reusing stored weights', async () => {
    const weights = Uint8Array.from({ length: 4096 }, (_, i) => (i * 37) & 0xff);
    await createModel(deps(false), submission({ modelWeightsFile: new File([weights as BlobPart], 'w.bin') }));
    const first = await details('retina-net', 1);
    expect(Array.from(await download(first.weightsDownloadUrl!))).toEqual(Array.from(weights));

    const second = await createModel(deps(false), submission({ code: 'print(2)\n' }), first.weightStorageKey!);
    expect(second).toMatchObject({ version: 2, alreadyExisted: true });
    const reused = await details('retina-net', 2);
    expect(reused.weightsDownloadUrl).toBe(first.weightsDownloadUrl);

    const versions = await hub<{ results: Details[] }>('GET', '/api/models/e2e-user/retina-net?limit=9999&order=asc');
    expect(versions.data!.results.map((v) => v.modelVersion)).toEqual([1, 2]);
    const list = await hub<{ results: Details[]; total: number }>('GET', '/api/models?offset=0&limit=8&modellerName=e2e-user');
    expect(list.data).toMatchObject({ total: 1, results: [{ modelVersion: 2 }] });
  });
});
