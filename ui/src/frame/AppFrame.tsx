// The application frame (second in the provider stack): follows the token cache, starts the
// token refresh and the logger, and once the logger runs, the key-event audit. Everything from
// the style cache inwards renders only after the logger has started.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { logger } from '../telemetry/logger';
import { startKeyEventAudit } from '../telemetry/keyEvents';
import { STORAGE_EVENT, type StorageEventDetail } from '../auth/tokenCache';
import type { Auth } from '../auth/runtime';
import type { WebSettings } from '../config/webSettings';

const LoggerStarted = createContext(false);

let audit: Promise<unknown> | undefined;

export function AppFrame({ auth, settings, children }: { auth: Auth; settings: WebSettings; children: ReactNode }) {
  const [started, setStarted] = useState(logger.started);
  useEffect(() => {
    const onStorage = (event: Event) => {
      const { key, value } = (event as CustomEvent<StorageEventDetail>).detail;
      if (key === auth.cache.keys.main) auth.refresher.onStored(value);
    };
    window.addEventListener(STORAGE_EVENT, onStorage);
    auth.refresher.init();
    let live = true;
    void logger.init(settings).then(() => {
      audit ??= startKeyEventAudit(logger);
      if (live) setStarted(true);
    });
    return () => {
      live = false;
      window.removeEventListener(STORAGE_EVENT, onStorage);
      auth.refresher.clear();
    };
  }, [auth, settings]);
  return <LoggerStarted.Provider value={started}>{children}</LoggerStarted.Provider>;
}

/** Renders its children once the logger has started. */
export function AfterLoggerStart({ children }: { children: ReactNode }) {
  return useContext(LoggerStarted) ? <>{children}</> : null;
}
