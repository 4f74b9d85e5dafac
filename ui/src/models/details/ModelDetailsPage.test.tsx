import { afterEach, describe, expect, it } from 'vitest';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { FakeHttpAnswer, FakeHttpRequest } from '../../plugins/testing/plugin-doubles';
import { renderApp, signedInEntries, type AppHarness } from '../../testing/app';
import { CORRUPT_ZSTD, rawFrame } from '../../testing/zstdFrames';
import type { AccessRequest, ModelVersionDetails } from './modelDetails';

let app: AppHarness | undefined;
afterEach(() => {
  app?.plugins.restore();
  app = undefined;
});

const CODE = 'def predict(x):\n    return x\n';
const CODE_URL = 'https://storage.test/models/m-1/2/code.py';
const WEIGHTS_URL = 'https://storage.test/models/m-1/2/weights';
const PAGE = '/models/model-details?modelOwner=ada&modelName=m-1&modelVersion=2';

const project = (id: string, name: string) => ({ id, name, metadata: { projectOwner: 'Clinic One', description: `About ${name}`, beginDate: '2026-01-01', endDate: '2026-06-30' } });

interface Scene {
  details?: ModelVersionDetails;
  requests?: AccessRequest[];
  weights?: Uint8Array;
  /** The answer to a PATCH of one access request. */
  patch?: (request: FakeHttpRequest) => FakeHttpAnswer | Promise<FakeHttpAnswer>;
  other?: (request: FakeHttpRequest) => FakeHttpAnswer | undefined;
}

/** A JSON body as sent; other bodies (uploads) as their text. */
function bodyOf(request: FakeHttpRequest): unknown {
  if (!request.body) return undefined;
  const text = new TextDecoder().decode(request.body);
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

/** Serves one model version; answers the requests made and what they carried. */
async function openModel(scene: Scene = {}, flags: Record<string, unknown> = {}) {
  app = await renderApp({ path: PAGE, entries: signedInEntries(), flags });
  const seen: { method: string; path: string; search: string; body: unknown; authorised: boolean }[] = [];
  const details: ModelVersionDetails = { modelDescription: 'Finds **things**', modelDownloadUrl: CODE_URL, modelHash: 'ab'.repeat(32), modelPrivate: true, modelCodeHidden: false, ...scene.details };
  app.platform.answer = (request) => {
    const url = new URL(request.url);
    seen.push({ method: request.method, path: url.pathname, search: url.search, body: bodyOf(request), authorised: request.headers.some(([name]) => name.toLowerCase() === 'authorization') });
    const scripted = scene.other?.(request);
    if (scripted) return scripted;
    if (request.url === CODE_URL) return { status: 200, body: CODE };
    if (request.url === WEIGHTS_URL) return { status: 200, body: scene.weights ?? new Uint8Array() };
    if (url.pathname === '/api/models' && request.method === 'GET') return { status: 200, body: JSON.stringify(details) };
    if (url.pathname === '/api/models/ada/m-1') return { status: 200, body: JSON.stringify({ results: [{ modelVersion: 1 }, { modelVersion: 2 }] }) };
    if (url.pathname === '/api/models/ada/m-1/2/projects') return { status: 200, body: JSON.stringify({ results: scene.requests ?? [], total: scene.requests?.length ?? 0 }) };
    if (request.method === 'PATCH' && scene.patch) return scene.patch(request);
    return undefined;
  };
  await screen.findByRole('heading', { name: 'm-1' });
  return seen;
}

describe('model details, Model tab', () => {
  it('shows the header, the description as Markdown, and a stored hash as it is', async () => {
    await openModel();
    expect(screen.getByText('v2')).toBeTruthy();
    expect(await screen.findByText('Private')).toBeTruthy();
    expect(screen.getByText('Model ID').closest('button')).toBeTruthy();
    expect(within(screen.getByRole('region', { name: 'Description' })).getByText('things').tagName).toBe('STRONG');
    expect(screen.getByText('The model code is visible to everyone who has access to this model')).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId('model-code-hash').textContent).toBe('ab'.repeat(32)));
    expect(screen.queryByRole('button', { name: 'Model weights' })).toBeNull();
  });

  it('shows the hash of the code read without the session token for an UNKNOWN one', async () => {
    const seen = await openModel({ details: { modelHash: 'UNKNOWN' } });
    const expected = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(CODE))), (b) => b.toString(16).padStart(2, '0')).join('');
    await waitFor(() => expect(screen.getByTestId('model-code-hash').textContent).toBe(expected));
    expect(seen.find((r) => r.path === '/models/m-1/2/code.py')?.authorised).toBe(false);
  });

  it.each([
    ['compressed frames, decoded', new Uint8Array([...rawFrame(new TextEncoder().encode('layer-1|')), ...rawFrame(new TextEncoder().encode('layer-2'))]), new TextEncoder().encode('layer-1|layer-2'), undefined],
    ['corrupt frames, as fetched', CORRUPT_ZSTD, CORRUPT_ZSTD, /^Failed to decompress model weights file: Failed to decompress zstd file: /],
    ['plain bytes, as fetched', Uint8Array.from([0, 1, 2, 255]), Uint8Array.from([0, 1, 2, 255]), undefined],
  ])('saves %s under the weights file name, then shows where', async (_, fetched, saved, logLine) => {
    const seen = await openModel({ details: { weightsDownloadUrl: WEIGHTS_URL }, weights: fetched });
    app!.plugins.dirs.add('/home/ada/models');
    app!.plugins.dialogs.save.push('/home/ada/models/w.bin');
    await userEvent.click(await screen.findByRole('button', { name: 'Model weights' }));
    await screen.findByText('The model weights has been saved here: /home/ada/models/w.bin');
    expect(app!.plugins.files.get('/home/ada/models/w.bin')).toEqual(saved);
    expect(app!.plugins.dialogs.shown.at(-1)?.args).toEqual({ options: { title: 'Save model weights as', defaultPath: 'Model-weights-ada-m-1-v2' } });
    expect(seen.find((r) => r.path === '/models/m-1/2/weights')?.authorised).toBe(false);
    const logged = app!.logLines().filter((line) => line.includes('Failed to decompress model weights file'));
    if (logLine) expect(logged.some((line) => logLine.test(line))).toBe(true);
    else expect(logged).toEqual([]);
  });

  it('saves the code as text under the code file name', async () => {
    await openModel();
    app!.plugins.dirs.add('/home/ada');
    app!.plugins.dialogs.save.push('/home/ada/m.py');
    await waitFor(() => expect(screen.getByTestId('code-download-button')).toBeTruthy());
    await waitFor(() => expect(app!.plugins.http.requests.some((r) => r.url === CODE_URL)).toBe(true));
    await userEvent.click(screen.getByTestId('code-download-button'));
    await screen.findByText('The model code has been saved here: /home/ada/m.py');
    expect(app!.plugins.textOf('/home/ada/m.py')).toBe(CODE);
    expect(app!.plugins.dialogs.shown.at(-1)?.args).toEqual({ options: { title: 'Save model code as', defaultPath: 'Model-ada-m-1-v2.py' } });
  });

  it('another owner’s model is read-only, and its hidden code is not fetched', async () => {
    app = await renderApp({ path: '/models/model-details?modelOwner=grace&modelName=m-1&modelVersion=2', entries: signedInEntries() });
    const urls: string[] = [];
    app.platform.answer = (request) => {
      urls.push(request.url);
      if (new URL(request.url).pathname === '/api/models') return { status: 200, body: JSON.stringify({ modelDownloadUrl: CODE_URL, modelCodeHidden: true, modelPrivate: false }) };
      return undefined;
    };
    await screen.findByText("The model provider has restricted access to this model's code and weights.");
    expect(screen.getByText('Public')).toBeTruthy();
    expect(screen.queryByTestId('settings-tab')).toBeNull();
    expect(screen.queryByTestId('model-details-ellipsis')).toBeNull();
    expect(urls.filter((url) => url.includes('/api/models/grace'))).toEqual([]);
    expect(urls).not.toContain(CODE_URL);
  });
});

describe('model details, Projects tab', () => {
  const pending = (id: string) => ({ state: 'requested', project: project(id, `Project ${id}`) });

  it.each([
    ['active', 'refetched', 2],
    ['requested', 'left as it was', 1],
  ])('an approval answered %s: the list is %s', async (state, _, reads) => {
    const seen = await openModel({ requests: [pending('p1'), pending('p2')], patch: () => ({ status: 200, body: JSON.stringify({ state }) }) });
    await userEvent.click(screen.getByTestId('projects-tab'));
    const [first] = await screen.findAllByTestId('access-request');
    expect(first!.textContent).toContain('Your model m-1 has been requested to be used in project Project p1.');
    await userEvent.click(within(first!).getByRole('button', { name: 'Approve usage' }));
    await screen.findByText('The model grant request has been approved successfully.');
    expect(seen.filter((r) => r.method === 'PATCH')).toEqual([{ method: 'PATCH', path: '/api/models/ada/m-1/2/projects/p1', search: '', body: { state: 'active' }, authorised: true }]);
    await waitFor(() => expect(seen.filter((r) => r.path === '/api/models/ada/m-1/2/projects' && r.method === 'GET')).toHaveLength(reads));
  });

  it('only the pressed request shows its loading state; a decline refetches on rejected', async () => {
    let release: (answer: FakeHttpAnswer) => void = () => undefined;
    const seen = await openModel({ requests: [pending('p1'), pending('p2')], patch: () => new Promise((resolve) => (release = resolve)) });
    await userEvent.click(screen.getByTestId('projects-tab'));
    const [first, second] = await screen.findAllByTestId('access-request');
    await userEvent.click(within(second!).getByRole('button', { name: 'Decline' }));
    await within(second!).findByText('Declining');
    expect(within(first!).queryByText('Declining')).toBeNull();
    expect(within(first!).getByRole('button', { name: 'Decline' })).toBeTruthy();
    release({ status: 200, body: JSON.stringify({ state: 'rejected' }) });
    await screen.findByText('The model grant request has been declined.');
    await waitFor(() => expect(seen.filter((r) => r.path === '/api/models/ada/m-1/2/projects' && r.method === 'GET')).toHaveLength(2));
    expect(seen.find((r) => r.method === 'PATCH')?.body).toEqual({ state: 'rejected' });
  });

  it('a failed approval says so and leaves the list', async () => {
    const seen = await openModel({ requests: [pending('p1')], patch: () => ({ status: 500, body: JSON.stringify({ errorMessage: 'boom' }) }) });
    await userEvent.click(screen.getByTestId('projects-tab'));
    await userEvent.click(await screen.findByRole('button', { name: 'Approve usage' }));
    await screen.findByText('There was error while approving this model grant request');
    expect(seen.filter((r) => r.path === '/api/models/ada/m-1/2/projects' && r.method === 'GET')).toHaveLength(1);
  });

  it('shows approved projects as cards, with the total and a dot for pending ones on the tab', async () => {
    await openModel({ requests: [{ state: 'active', project: project('p3', 'Retina') }, pending('p4')] });
    const tab = screen.getByTestId('projects-tab');
    await waitFor(() => expect(within(tab).getByRole('img', { name: 'Pending requests' })).toBeTruthy());
    expect(tab.closest('[role="tab"]')!.textContent).toContain('2');
    await userEvent.click(tab);
    const card = await screen.findByTestId('approved-project-card');
    expect(card.textContent).toContain('Retina');
    expect(card.textContent).toContain('Clinic One');
    expect(card.textContent).toContain('Duration: ');
  });

  it('says when there are no requests', async () => {
    await openModel();
    await userEvent.click(screen.getByTestId('projects-tab'));
    await screen.findByText('There are no model access requests for this model');
  });
});

describe('model details, Settings tab', () => {
  const approved = (id: string) => ({ state: 'active', project: project(id, `Project ${id}`) });

  it.each([
    [[approved('p1')], 'This model can not be deleted because it is connected to 1 project'],
    [[approved('p1'), approved('p2'), { state: 'requested', project: project('p3', 'x') }], 'This model can not be deleted because it is connected to 2 projects'],
  ])('delete is blocked while approved projects use the version (%#)', async (requests, reason) => {
    await openModel({ requests });
    await userEvent.click(screen.getByTestId('settings-tab'));
    await waitFor(() => expect(screen.getByTestId('delete-model-reason').textContent).toBe(reason));
    expect((screen.getByRole('button', { name: 'Delete model' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('deletes after the confirmation and opens the models list', async () => {
    const seen = await openModel({ other: (r) => (r.method === 'DELETE' ? { status: 200, body: '{"success":true}' } : undefined) });
    await userEvent.click(screen.getByTestId('settings-tab'));
    await userEvent.click(screen.getByRole('button', { name: 'Delete model' }));
    const dialog = await screen.findByRole('dialog');
    expect(dialog.textContent).toContain('You are about to delete the model: m-1 (v2). You will lose its contents forever and this action can not be undone. Are you sure?');
    expect(within(dialog).getByText('m-1 (v2)').tagName).toBe('STRONG');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Confirm delete' }));
    await screen.findByText('The model: m-1 (v2) has been deleted successfully.');
    await screen.findByRole('heading', { name: 'Models' });
    expect(seen.filter((r) => r.method === 'DELETE')).toEqual([{ method: 'DELETE', path: '/api/models', search: '', body: { modelName: 'm-1', modelVersion: 2 }, authorised: true }]);
  });

  it('changes discoverability through its dialog and reads the details again', async () => {
    const seen = await openModel({ other: (r) => (r.method === 'PUT' ? { status: 200, body: JSON.stringify({ privateVisibility: false }) } : undefined) });
    await userEvent.click(screen.getByTestId('settings-tab'));
    expect(await screen.findByText('Model is currently private and not discoverable')).toBeTruthy();
    expect(screen.queryByText('Model code visibility')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Change discoverability' }));
    const dialog = await screen.findByRole('dialog');
    await userEvent.click(within(dialog).getByRole('radio', { name: 'Public' }));
    await userEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await screen.findByText('Model is currently public and is discoverable by everyone');
    expect(seen.filter((r) => r.method === 'PUT').map((r) => r.body)).toEqual([{ modelName: 'm-1', modelVersion: 2, privateModel: false }]);
    await waitFor(() => expect(seen.filter((r) => r.path === '/api/models' && r.method === 'GET')).toHaveLength(2));
  });

  it('a trusted vendor changes the code visibility; a refusal keeps what was shown', async () => {
    let refuse = false;
    const seen = await openModel({ other: (r) => (r.method === 'PUT' ? (refuse ? { status: 500, body: '{"errorMessage":"no"}' } : { status: 200, body: '{}' }) : undefined) }, { isTrustedModelVendor: true });
    await userEvent.click(screen.getByTestId('settings-tab'));
    await screen.findByText('The model code is visible to everyone who has access to this model');
    await userEvent.click(screen.getByRole('button', { name: 'Change code visibility' }));
    await userEvent.click(within(await screen.findByRole('dialog')).getByRole('radio', { name: 'Only visible to you' }));
    await userEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Save' }));
    await screen.findByText('The model code is currently only visible to you');
    refuse = true;
    await userEvent.click(screen.getByRole('button', { name: 'Change code visibility' }));
    await userEvent.click(within(await screen.findByRole('dialog')).getByRole('radio', { name: 'Visible to everyone' }));
    await userEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Save' }));
    await screen.findByText('There was an error while trying to change the access level for this model');
    expect(screen.getByText('The model code is currently only visible to you')).toBeTruthy();
    expect(seen.filter((r) => r.method === 'PUT').map((r) => r.body)).toEqual([
      { modelName: 'm-1', modelVersion: 2, modelCodeHidden: true },
      { modelName: 'm-1', modelVersion: 2, modelCodeHidden: false },
    ]);
    expect(seen.filter((r) => r.path === '/api/models' && r.method === 'GET')).toHaveLength(1);
  });
});

describe('model details, editing', () => {
  const STORAGE = 'https://storage.test/bucket';
  /** The hub's create and weights requests (version 3 made), and storage taking every upload. */
  const creating = (request: FakeHttpRequest): FakeHttpAnswer | undefined => {
    const url = new URL(request.url);
    if (request.url === STORAGE) return { status: 204 };
    if (url.pathname !== '/api/models') return undefined;
    if (request.method === 'POST') return { status: 200, body: JSON.stringify({ success: true, uploadUrl: STORAGE, uploadFields: { key: 'code' }, version: 3, alreadyExisted: true }) };
    const body = bodyOf(request) as Record<string, unknown>;
    if (request.method === 'PUT' && 'weightFileName' in body) return { status: 200, body: JSON.stringify({ uploadUrl: STORAGE, uploadFields: { key: 'weights' } }) };
    if (request.method === 'PUT') return { status: 200, body: '{"success":true}' };
    return undefined;
  };

  async function edit(flags: Record<string, unknown> = {}) {
    const seen = await openModel({ details: { weightsDownloadUrl: WEIGHTS_URL, weightStorageKey: 'weights/m-1/2' }, other: creating }, flags);
    await waitFor(() => expect(app!.plugins.http.requests.some((r) => r.url === CODE_URL)).toBe(true));
    await userEvent.click(screen.getByTestId('model-details-ellipsis'));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Edit model' }));
    await screen.findByRole('button', { name: 'Save model' });
    expect(screen.queryByTestId('model-tab')).toBeNull();
    return seen;
  }
  const sent = (seen: Awaited<ReturnType<typeof openModel>>, method: string) => seen.filter((r) => r.method === method && r.path === '/api/models').map((r) => r.body);

  it('only the description changed: the version’s details are saved, no new version', async () => {
    const seen = await edit();
    const description = screen.getByRole('textbox', { name: /Description/ });
    await userEvent.clear(description);
    await userEvent.type(description, 'Better words');
    await userEvent.click(screen.getByRole('button', { name: 'Save model' }));
    await screen.findByText('The model details have been saved successfully.');
    expect(sent(seen, 'POST')).toEqual([]);
    expect(sent(seen, 'PUT')).toEqual([{ modelName: 'm-1', modelVersion: 2, modelDescription: 'Better words', privateModel: true, modelCodeHidden: false }]);
    await screen.findByTestId('model-tab');
    expect(screen.getByText('v2')).toBeTruthy();
  });

  it('changed code makes a new version that reuses the stored weights, and opens it', async () => {
    const seen = await edit();
    await userEvent.upload(screen.getByLabelText('Model code file'), new File([`${CODE}#`], 'model.py'));
    await userEvent.click(screen.getByRole('button', { name: 'Save model' }));
    await screen.findByText('A new version (v3) has been created for your model m-1.');
    expect(sent(seen, 'POST')).toHaveLength(1);
    expect(sent(seen, 'PUT')).toEqual([{ modelName: 'm-1', modelVersion: 3, weightStorageKey: 'weights/m-1/2' }]);
    await screen.findByText('v3');
    await waitFor(() => expect(seen.filter((r) => r.path === '/api/models/ada/m-1' && r.method === 'GET').length).toBeGreaterThan(1));
  });

  it('a new weights file alone makes a new version with that file (not dropped)', async () => {
    const seen = await edit();
    await userEvent.upload(screen.getByLabelText('Model weights file'), new File([Uint8Array.of(1, 2, 3, 4)], 'better.bin'));
    await userEvent.click(screen.getByRole('button', { name: 'Save model' }));
    await screen.findByText('A new version (v3) has been created for your model m-1.');
    expect(sent(seen, 'PUT')).toEqual([{ modelName: 'm-1', modelVersion: 3, weightSize: 4, weightFileName: 'better.bin' }]);
    expect(seen.filter((r) => r.method === 'POST' && r.path === '/bucket')).toHaveLength(2);
  });

  it('a refused details save keeps the form and its edits', async () => {
    const seen = await edit();
    const refuse = (request: FakeHttpRequest) => (request.method === 'PUT' ? { status: 500, body: '{"errorMessage":"no"}' } : undefined);
    app!.platform.answer = ((previous) => (request: FakeHttpRequest) => refuse(request) ?? previous!(request))(app!.platform.answer);
    await userEvent.type(screen.getByRole('textbox', { name: /Description/ }), ' more');
    await userEvent.click(screen.getByRole('button', { name: 'Save model' }));
    await screen.findByText('There was an error while trying to change the access level for this model.');
    expect((screen.getByRole('textbox', { name: /Description/ }) as HTMLTextAreaElement).value).toBe('Finds **things** more');
    expect(sent(seen, 'POST')).toEqual([]);
  });
});
