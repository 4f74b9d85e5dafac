import { describe, expect, it } from 'vitest';
import { INVALID_RESULT, NO_INSTALLATION_UUID, NO_RESULT, sendLogs, type SendLogsDeps, type UploadTarget } from './sendLogs';

function deps(answer: () => Promise<{ status: number; data: unknown }>) {
  const calls = { requests: [] as unknown[], uploads: [] as UploadTarget[] };
  const d: SendLogsDeps = {
    prepareLogFile: async () => 2048,
    requestUploadTarget: async (body) => {
      calls.requests.push(body);
      return answer();
    },
    uploadLogFile: async (target) => void calls.uploads.push(target),
  };
  return { d, calls };
}

const ok = (data: unknown, status = 200) => async () => ({ status, data });
const target = { uploadUrl: 'https://storage.test/bucket', uploadFields: { key: 'logs/a.log', policy: 'p' } };

describe('sendLogs', () => {
  it('asks the hub for a target with the prepared size and uploads the copy there', async () => {
    const { d, calls } = deps(ok(target));
    await sendLogs(d, { errorMessage: 'Connection error', installationUuid: 'inst-1' });
    expect(calls.requests).toEqual([{ logSize: 2048, installationUuid: 'inst-1', errorMessage: 'Connection error' }]);
    expect(calls.uploads).toEqual([target]);
  });

  it.each([
    ['no installation id', ok(target), undefined, NO_INSTALLATION_UUID],
    ['an empty answer', ok(null), 'inst-1', NO_RESULT],
    ['no answer at all (transport failure)', () => Promise.reject(new Error('connection reset')), 'inst-1', NO_RESULT],
    ['the hub refusal record', ok({ success: false, errorMessage: 'Quota exceeded' }), 'inst-1', 'Failed to fetch uploadData from the hub: Quota exceeded'],
    ['a refusal record with an error status', ok({ success: false, errorMessage: 'Forbidden' }, 403), 'inst-1', 'Failed to fetch uploadData from the hub: Forbidden'],
    ['an error status without a record', ok('<html>bad gateway</html>', 502), 'inst-1', 'Failed to fetch uploadData from the hub: HTTP 502'],
    ['no upload fields', ok({ uploadUrl: 'https://storage.test/b' }), 'inst-1', INVALID_RESULT],
    ['no upload address', ok({ uploadFields: {} }), 'inst-1', INVALID_RESULT],
    ['fields that are not texts', ok({ uploadUrl: 'https://storage.test/b', uploadFields: { size: 3 } }), 'inst-1', INVALID_RESULT],
    ['a list in place of the record', ok([target]), 'inst-1', INVALID_RESULT],
  ])('fails on %s, and uploads nothing', async (_case, answer, installationUuid, text) => {
    const { d, calls } = deps(answer);
    await expect(sendLogs(d, { errorMessage: 'e', installationUuid })).rejects.toThrow(text);
    expect(calls.uploads).toEqual([]);
    if (!installationUuid) expect(calls.requests).toEqual([]);
  });

  it('passes the program\'s refusals on as they are', async () => {
    const { d } = deps(ok(target));
    await expect(sendLogs({ ...d, prepareLogFile: () => Promise.reject(new Error('Could not find the app\'s log folder')) }, { errorMessage: 'e', installationUuid: 'i' })).rejects.toThrow(
      "Could not find the app's log folder",
    );
    await expect(sendLogs({ ...d, uploadLogFile: () => Promise.reject(new Error('Log upload failed with code 403')) }, { errorMessage: 'e', installationUuid: 'i' })).rejects.toThrow(
      'Log upload failed with code 403',
    );
  });
});
