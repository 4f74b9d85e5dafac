// Deep links: those the application was started with, and those later launches hand over
// (`plugin:deep-link|get_current` and the event "deep-link://new-url").

import { invoke, listen, type Unlisten } from '../bridge';

export const NEW_URL_EVENT = 'deep-link://new-url';

export const getCurrent = () => invoke<string[] | null>('plugin:deep-link|get_current');

/** Receives each list of new links until the answered function is called. */
export function onOpenUrl(handler: (urls: string[]) => void): Unlisten {
  return listen<unknown>(NEW_URL_EVENT, (payload) => {
    if (Array.isArray(payload) && payload.every((u) => typeof u === 'string')) handler(payload as string[]);
  });
}
