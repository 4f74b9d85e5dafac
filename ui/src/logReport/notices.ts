// The log report's marks in session storage: whether each notice was shown in this session and
// whether the one-time preference prompt was. Values are JSON; every write also dispatches a
// window "storage" event with the key and its new value, so that other readers update.
import { useSyncExternalStore } from 'react';

export const AUTO_NOTICE_KEY = 'auto-log-message-shown';
export const MANUAL_NOTICE_KEY = 'manual-log-message-shown';
export const PROMPT_SHOWN_KEY = 'auto-log-collection-switch-shown';

function announce(key: string, newValue: string | null) {
  window.dispatchEvent(new StorageEvent('storage', { key, newValue, storageArea: sessionStorage }));
}

/** True only when the key holds the JSON value `true`. */
export function readSessionFlag(key: string): boolean {
  const text = sessionStorage.getItem(key);
  if (text === null) return false;
  try {
    return JSON.parse(text) === true;
  } catch {
    return false;
  }
}

export function writeSessionFlag(key: string, value: boolean): void {
  const text = JSON.stringify(value);
  sessionStorage.setItem(key, text);
  announce(key, text);
}

function removeSessionKey(key: string): void {
  sessionStorage.removeItem(key);
  announce(key, null);
}

/** Forgets both notices: the next toast of each kind shows its notice again. */
export function clearLogNotices(): void {
  removeSessionKey(AUTO_NOTICE_KEY);
  removeSessionKey(MANUAL_NOTICE_KEY);
}

function subscribe(onChange: () => void) {
  window.addEventListener('storage', onChange);
  return () => window.removeEventListener('storage', onChange);
}

/** A session flag that follows every write. */
export function useSessionFlag(key: string): boolean {
  return useSyncExternalStore(subscribe, () => readSessionFlag(key));
}
