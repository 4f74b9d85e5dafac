import './config/zod';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { loadWebSettings, parseWebSettings, type WebSettings } from './config/webSettings';
import * as log from './plugins/log';
import { createAuth } from './auth/runtime';
import { setAppVersion } from './api/proxiedFetch';

async function settings(): Promise<WebSettings> {
  const served = await loadWebSettings();
  if (import.meta.env.MODE !== 'e2e') return served;
  const { e2eSettingsOverrides } = await import('./testing/e2e-double');
  const overrides = e2eSettingsOverrides();
  return parseWebSettings({ ...served, ...overrides, identity: { ...served.identity, ...overrides.identity } });
}

async function boot() {
  if (import.meta.env.MODE === 'e2e') {
    const { installE2EDouble } = await import('./testing/e2e-double');
    installE2EDouble();
  }
  const root = document.getElementById('root');
  if (!root) return;
  try {
    const loaded = await settings();
    setAppVersion(loaded.appVersion);
    const auth = await createAuth(loaded);
    createRoot(root).render(
      <StrictMode>
        <App settings={loaded} auth={auth} />
      </StrictMode>,
    );
  } catch (failure) {
    const text = failure instanceof Error ? failure.message : String(failure);
    void log.error(`The interface could not start: ${text}`).catch(() => undefined);
    const heading = document.createElement('h1');
    heading.textContent = 'Corvanta';
    const line = document.createElement('p');
    line.textContent = 'Corvanta could not start. Restart the application; if this persists, send the log file to support.';
    const main = document.createElement('main');
    main.append(heading, line);
    root.replaceChildren(main);
  }
}

void boot();
