import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Route, Routes, useLocation } from 'react-router';
import { resetProxyCache } from '../api/proxiedFetch';
import { SessionContext } from '../auth/AuthProvider';
import { installPluginDoubles, type FakeHttpRequest, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { FeatureFlagsProvider, FeatureFlagUserContext } from '../telemetry/flags';
import { TestProviders } from '../testing/render';
import { CREATE_MODEL_FAILED, CreateModelPage } from './CreateModelPage';

const STORAGE = 'https://storage.test/bucket';

function DetailsProbe() {
  const { search } = useLocation();
  return <p data-testid="details-query">{search}</p>;
}

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  resetProxyCache();
});
afterEach(() => plugins.restore());

interface Seen {
  method: string;
  path: string;
  text: string;
  authorization?: string;
}

/** The hub's model routes and storage: `create` answers the create request. */
function serve(create: Record<string, unknown>, storageStatus = 204) {
  const seen: Seen[] = [];
  plugins.http.answer((request: FakeHttpRequest) => {
    const url = new URL(request.url);
    const text = request.body ? new TextDecoder('latin1').decode(request.body) : '';
    const authorization = request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1];
    seen.push({ method: request.method, path: url.pathname, text, ...(authorization ? { authorization } : {}) });
    if (url.origin === new URL(STORAGE).origin) return { status: storageStatus, statusText: storageStatus >= 300 ? 'Forbidden' : '' };
    if (url.pathname === '/api/models' && request.method === 'POST') return { status: 200, body: JSON.stringify(create) };
    if (url.pathname === '/api/models' && request.method === 'PUT') return { status: 200, body: JSON.stringify({ success: true }) };
    return { status: 404, body: '{}' };
  });
  return seen;
}

async function show() {
  const session = { username: 'ada', sub: 'auth0|user-1', token: 'tok', exp: new Date('2026-12-31T00:00:00Z'), refreshTokenLoading: false };
  render(
    <TestProviders path="/models/create-model">
      <SessionContext.Provider value={session}>
        <FeatureFlagsProvider client={{ identify: async () => ({}) }}>
          <FeatureFlagUserContext user={{ username: 'ada', email: 'ada@corvanta.test', sub: 'auth0|user-1', userAgent: 'test' }}>
            <Routes>
              <Route path="/models/create-model" element={<CreateModelPage />} />
              <Route path="/models/model-details" element={<DetailsProbe />} />
            </Routes>
          </FeatureFlagUserContext>
        </FeatureFlagsProvider>
      </SessionContext.Provider>
    </TestProviders>,
  );
  await act(async () => undefined);
}

async function fillAndCreate(name: string) {
  await userEvent.type(within(screen.getByTestId('model_name_field')).getByRole('textbox'), name);
  await userEvent.type(screen.getByRole('textbox', { name: /Description/ }), 'About it');
  await userEvent.upload(screen.getByLabelText('Model code file'), new File(['print("hi")\n'], 'm.py'));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  await userEvent.click(screen.getByRole('button', { name: 'Create model' }));
}

describe('/models/create-model', () => {
  it.each([
    { case: 'a new name', alreadyExisted: false, version: 1, toast: 'Model retina has been created.' },
    { case: 'a known name', alreadyExisted: true, version: 4, toast: 'A new version (v4) has been created for your model retina.' },
  ])('$case: the toast "$toast" and the details of the new version', async ({ alreadyExisted, version, toast }) => {
    const seen = serve({ success: true, version, alreadyExisted, uploadUrl: STORAGE, uploadFields: { key: `models/ada/retina/${version}/code` } });
    await show();
    expect(screen.getByRole('heading', { name: 'Create model' })).toBeTruthy();
    await fillAndCreate('retina');
    expect(await screen.findByText(toast)).toBeTruthy();
    expect((await screen.findByTestId('details-query')).textContent).toBe(`?modelOwner=ada&modelName=retina&modelVersion=${version}`);

    const upload = seen.find((request) => request.path === '/bucket')!;
    expect(upload.authorization).toBeUndefined();
    expect(upload.text).toContain('name="file"; filename="fileName"');
    expect(upload.text).toContain('print("hi")');
    expect(seen.find((request) => request.method === 'POST' && request.path === '/api/models')?.authorization).toMatch(/^Bearer ./);
  });

  it('a refused code upload fails the creation: its toast and the error report, no success, no navigation', async () => {
    serve({ success: true, version: 2, uploadUrl: STORAGE, uploadFields: {} }, 403);
    await show();
    await fillAndCreate('retina');
    expect(await screen.findByText('There was an error uploading the model code: Forbidden')).toBeTruthy();
    expect(await screen.findByText(CREATE_MODEL_FAILED)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Send log report' })).toBeTruthy();
    expect(screen.queryByText(/has been created/)).toBeNull();
    expect(screen.queryByTestId('details-query')).toBeNull();
    expect(screen.getByRole('button', { name: 'Create model' })).toBeTruthy();
  });
});
