import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import type { HubAnswer, HubCaller } from './hub';
import { FileUploadError, makeReportUpload, makeUploader, NO_GRANT, reportObjectKey } from './reportUpload';

interface HubCall {
  method: string;
  path: string;
  body: unknown;
}
interface StorageCall {
  url: string;
  method: string;
  headers: Headers;
  body: BodyInit | null | undefined;
}

/** A hub that answers the grant request with `grant` and every finish with 200. */
function fakeHub(grant: HubAnswer) {
  const calls: HubCall[] = [];
  const hub = (async (method: string, path: string, body?: unknown) => {
    calls.push({ method, path, body });
    return path === '/api/upload' ? { ok: true, status: 200, data: { success: true } } : grant;
  }) as HubCaller;
  return { hub, calls };
}

/** Storage that answers each request with `answer(call)` (default: 200 with an ETag naming the address's last segment). */
function fakeStorage(answer: (call: StorageCall) => Response = (c) => new Response(null, { status: 200, headers: { ETag: `"etag-${c.url.split('/').pop()}"` } })) {
  const calls: StorageCall[] = [];
  const storageFetch = async (url: string, init?: RequestInit) => {
    const call = { url, method: init?.method ?? 'GET', headers: new Headers(init?.headers), body: init?.body };
    calls.push(call);
    return answer(call);
  };
  return { storageFetch, calls };
}

const multipartGrant = (urls: number, chunkSize = 4): HubAnswer => ({
  ok: true,
  status: 200,
  data: { uploadUrls: Array.from({ length: urls }, (_, i) => `https://storage.test/part/${i + 1}`), chunkSize, key: 'Report/p1/key', uploadId: 'up-1' },
});

const sizeOf = async (body: BodyInit | null | undefined) => (body instanceof Blob ? body.size : -1);

describe('report object keys', () => {
  it.each([
    ['blanks and parentheses, dataset with a blank', '/r/Patient tracker (v2).xlsx', 'My data', 'My_data/Patient_tracker_(v2).xlsx'],
    ['base name only', '/home/u/task-results/p1/project-reports/Patient_tracker.xlsx', undefined, 'Patient_tracker.xlsx'],
    ['kept punctuation', "/r/a!-_.*'().xlsx", undefined, "a!-_.*'().xlsx"],
    ['other characters', '/r/rép#1?&=.xlsx', undefined, 'r_p_1___.xlsx'],
    ['a dataset name cannot add a folder', '/r/t.xlsx', '../a/b', '.._a_b/t.xlsx'],
    ['an empty dataset name adds none', '/r/t.xlsx', '', 't.xlsx'],
  ])('%s', (_case, path, dataset, key) => {
    expect(reportObjectKey(path, dataset)).toBe(key);
  });
});

describe('uploadFile', () => {
  it('posts a form grant with its fields in order, then the file, without a token', async () => {
    const { hub, calls } = fakeHub({ ok: true, status: 200, data: { uploadUrl: 'https://storage.test/bucket', uploadFields: { key: 'k', policy: 'p', 'x-amz-signature': 's' } } });
    const storage = fakeStorage(() => new Response(null, { status: 204 }));
    await makeUploader({ requestPath: '/api/reports/upload', objectType: 'Report', hub, storageFetch: storage.storageFetch }).uploadFile(
      'p1',
      'ds/Patient_tracker.xlsx',
      new Blob(['0123456789']),
    );
    expect(calls).toEqual([{ method: 'POST', path: '/api/reports/upload', body: { projectId: 'p1', objectKey: 'ds/Patient_tracker.xlsx', storageAmount: 10 } }]);
    expect(storage.calls).toHaveLength(1);
    const [post] = storage.calls;
    expect(post!.url).toBe('https://storage.test/bucket');
    expect(post!.method).toBe('POST');
    expect(post!.headers.has('authorization')).toBe(false);
    const form = post!.body as FormData;
    expect([...form.keys()]).toEqual(['key', 'policy', 'x-amz-signature', 'file']);
    const file = form.get('file') as File;
    expect(await file.text()).toBe('0123456789');
  });

  it('cuts 2.5 chunks into three parts sent at once, then finishes with the numbered ETags', async () => {
    const { hub, calls } = fakeHub(multipartGrant(3, 4));
    let inFlight = 0;
    let most = 0;
    const release: (() => void)[] = [];
    const storage = fakeStorage();
    const storageFetch = async (url: string, init?: RequestInit) => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise<void>((resolve) => {
        release.push(resolve);
        if (release.length === 3) release.forEach((r) => r());
      });
      inFlight -= 1;
      return storage.storageFetch(url, init);
    };
    await makeUploader({ requestPath: '/api/reports/upload', objectType: 'Report', hub, storageFetch }).uploadFile('p1', 'k', new Blob(['abcdefghij']));
    expect(most).toBe(3);
    const byUrl = [...storage.calls].sort((a, b) => a.url.localeCompare(b.url));
    expect(byUrl.map((c) => [c.method, c.url])).toEqual([1, 2, 3].map((n) => ['PUT', `https://storage.test/part/${n}`]));
    expect(await Promise.all(byUrl.map((c) => sizeOf(c.body)))).toEqual([4, 4, 2]);
    expect(await (byUrl[2]!.body as Blob).text()).toBe('ij');
    const finish = calls.find((c) => c.path === '/api/upload');
    expect(finish?.body).toEqual({
      objectType: 'Report',
      key: 'Report/p1/key',
      uploadId: 'up-1',
      parts: [1, 2, 3].map((n) => ({ PartNumber: n, ETag: `"etag-${n}"` })),
    });
  });

  it.each([
    ['a part answer without an ETag', 'Missing ETag header for part 2 of multipart upload', (call: StorageCall) =>
      new Response(null, { status: 200, headers: call.url.endsWith('/2') ? {} : { ETag: '"e"' } })],
    ['a refused part', 'Storage answered 403 to the PUT upload request', (call: StorageCall) =>
      new Response('denied', { status: call.url.endsWith('/3') ? 403 : 200, headers: { ETag: '"e"' } })],
  ])('fails the upload on %s and sends no finish', async (_case, error, answer) => {
    const { hub, calls } = fakeHub(multipartGrant(3, 4));
    const storage = fakeStorage(answer);
    const heard: string[] = [];
    const upload = makeUploader({ requestPath: '/api/reports/upload', objectType: 'Report', hub, storageFetch: storage.storageFetch, onFailure: (m) => heard.push(m) })
      .uploadFile('p1', 'k', new Blob(['abcdefghij']));
    await expect(upload).rejects.toThrow(FileUploadError);
    await expect(upload).rejects.toThrow(`Failed to upload file to S3 with error: ${error}`);
    expect(storage.calls).toHaveLength(3);
    expect(calls.map((c) => c.path)).toEqual(['/api/reports/upload']);
    expect(heard).toEqual([`Failed to upload file to S3 with error: ${error}`]);
  });

  it.each<[string, HubAnswer, string]>([
    ['a refused grant request', { ok: false, status: 500, data: { success: false, errorMessage: 'boom' } }, NO_GRANT],
    ['a hub failure record', { ok: true, status: 200, data: { success: false, errorMessage: 'no' } }, NO_GRANT],
    ['an empty answer', { ok: true, status: 200, data: null }, NO_GRANT],
    ['a form field that is not text', { ok: true, status: 200, data: { uploadUrl: 'https://s.test', uploadFields: { key: 1 } } }, NO_GRANT],
    ['a chunk size of 0', { ok: true, status: 200, data: { ...(multipartGrant(1).data as object), chunkSize: 0 } }, NO_GRANT],
    ['fewer part addresses than parts', multipartGrant(2, 4), 'The upload grant has 2 part addresses for 3 parts'],
  ])('fails without touching storage on %s', async (_case, grant, error) => {
    const { hub } = fakeHub(grant);
    const storage = fakeStorage();
    await expect(
      makeUploader({ requestPath: '/api/reports/upload', objectType: 'Report', hub, storageFetch: storage.storageFetch }).uploadFile('p1', 'k', new Blob(['abcdefghij'])),
    ).rejects.toThrow(`Failed to upload file to S3 with error: ${error}`);
    expect(storage.calls).toEqual([]);
  });
});

describe('uploadReport', () => {
  let plugins: PluginDoubles;
  beforeEach(() => {
    plugins = installPluginDoubles();
  });
  afterEach(() => plugins.restore());
  const lines = async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    return plugins.logs.map((l) => l.message);
  };

  it('reads the file and uploads it under its key as a report', async () => {
    plugins.files.set('/data/task-results/p1/project-reports/Patient tracker.xlsx', new TextEncoder().encode('sheet'));
    const { hub, calls } = fakeHub({ ok: true, status: 200, data: { uploadUrl: 'https://storage.test/b', uploadFields: { key: 'k' } } });
    const storage = fakeStorage(() => new Response(null, { status: 204 }));
    await makeReportUpload(hub, storage.storageFetch)('p1', '/data/task-results/p1/project-reports/Patient tracker.xlsx', 'Site A');
    expect(calls[0]!.body).toEqual({ projectId: 'p1', objectKey: 'Site_A/Patient_tracker.xlsx', storageAmount: 5 });
    expect(await ((storage.calls[0]!.body as FormData).get('file') as File).text()).toBe('sheet');
    expect(await lines()).toEqual(expect.arrayContaining(['Uploading corvanta report to S3', 'Uploading object with key: Site_A/Patient_tracker.xlsx']));
  });

  it('reports a failure once and fails with it', async () => {
    plugins.files.set('/r/t.xlsx', new TextEncoder().encode('x'));
    const { hub } = fakeHub({ ok: false, status: 403, data: null });
    await expect(makeReportUpload(hub, fakeStorage().storageFetch)('p1', '/r/t.xlsx')).rejects.toThrow(FileUploadError);
    const failures = (await lines()).filter((l) => l.startsWith('Failed to upload corvanta report to S3 with error: '));
    expect(failures).toEqual([`Failed to upload corvanta report to S3 with error: Failed to upload file to S3 with error: ${NO_GRANT}`]);
  });

  it('fails, logged, when the file cannot be read', async () => {
    const { hub, calls } = fakeHub({ ok: true, status: 200, data: {} });
    await expect(makeReportUpload(hub, fakeStorage().storageFetch)('p1', '/r/missing.xlsx')).rejects.toThrow(/Failed to upload corvanta report to S3 with error: /);
    expect(calls).toEqual([]);
    expect((await lines()).some((l) => l.startsWith('Failed to upload corvanta report to S3 with error: '))).toBe(true);
  });
});
