// The return from the browser: the login deep link handed to the identity client once.
import { useEffect, useRef } from 'react';
import { useDeeplinkHandler } from '../frame/DeeplinkProvider';
import { logger } from '../telemetry/logger';
import { useConfig } from '../config/ConfigProvider';
import { useIdentity } from './AuthProvider';

export const LOGIN_LINK = /^\/logged-in\/?(\?|$)/;

/** The link before "?", one trailing "/" removed, with only `code` and `state`, in that order. */
export function normaliseLoginLink(link: string): string {
  const cut = link.indexOf('?');
  const path = (cut < 0 ? link : link.slice(0, cut)).replace(/\/$/, '');
  const incoming = new URLSearchParams(cut < 0 ? '' : link.slice(cut + 1));
  const query = new URLSearchParams([
    ['code', incoming.get('code') ?? ''],
    ['state', incoming.get('state') ?? ''],
  ]);
  return `${path}?${query.toString()}`;
}

export function useLoginDeeplink(): void {
  const register = useDeeplinkHandler();
  const { settings } = useConfig();
  const identity = useIdentity();
  const latest = useRef(identity);
  useEffect(() => {
    latest.current = identity;
  });
  const last = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (settings.developmentBuild) return;
    return register(LOGIN_LINK, (link) => {
      const normalised = normaliseLoginLink(link);
      if (normalised === last.current) {
        logger.info('Login deeplink already processed, skipping');
        return;
      }
      last.current = normalised;
      logger.info('Received login deeplink event');
      if (latest.current.isAuthenticated) {
        logger.info('User is already authenticated, skipping login deeplink');
        return;
      }
      void latest.current.handleRedirect(normalised);
    });
  }, [register, settings.developmentBuild]);
}
