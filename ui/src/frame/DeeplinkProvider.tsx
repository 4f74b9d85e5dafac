// Deep links (scheme corvanta-app://): those that opened the application and those later
// launches hand over. Handlers register a pattern; unclaimed known links become routes.
// Log lines carry a link without its query: a sign-in's code and state never reach the log.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, type ReactNode } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { invoke } from '../bridge';
import { getCurrent, onOpenUrl } from '../plugins/deepLink';
import { logger } from '../telemetry/logger';
import { withoutQuery } from '../api/urls';

export const SCHEME = 'corvanta-app://';

const KNOWN = [/^\/projects\/[^/?#]+(\?.*)?$/, /^\/logged-in\/?(\?.*)?$/];

/** The link as a path: the scheme prefix replaced by "/". */
export function linkToPath(link: string): string {
  return link.startsWith(SCHEME) ? `/${link.slice(SCHEME.length)}` : link;
}

export const isKnownLink = (path: string) => KNOWN.some((kind) => kind.test(path));

type Handler = { pattern: RegExp; callback: (link: string) => void };
type Register = (pattern: RegExp, callback: (link: string) => void) => () => void;

const DeeplinkContext = createContext<Register | null>(null);

export function useDeeplinkHandler(): Register {
  const register = useContext(DeeplinkContext);
  if (!register) throw new Error('useDeeplinkHandler outside DeeplinkProvider');
  return register;
}

// Once per run of the page application, not per mount.
let initialChecked = false;
export function resetInitialDeeplinkCheck(): void {
  initialChecked = false;
}

export function DeeplinkProvider({ children }: { children: ReactNode }) {
  const handlers = useRef<Handler[]>([]);
  const navigate = useNavigate();
  const location = useLocation();
  const current = useRef(location.pathname);
  useEffect(() => {
    current.current = location.pathname;
  }, [location.pathname]);

  const register = useCallback<Register>((pattern, callback) => {
    const handler = { pattern, callback };
    handlers.current.push(handler);
    return () => {
      handlers.current = handlers.current.filter((h) => h !== handler);
    };
  }, []);

  const dispatch = useCallback(
    (link: string) => {
      const path = linkToPath(link);
      if (!isKnownLink(path)) return;
      const handler = handlers.current.find((h) => h.pattern.test(path));
      if (handler) {
        handler.callback(link);
        return;
      }
      const target = withoutQuery(path);
      if (target !== current.current) void navigate(target);
    },
    [navigate],
  );

  useEffect(() => {
    let stop: (() => void) | undefined;
    const arrive = (kind: 'initial' | 'deeplink', link: string) => {
      logger.info(kind === 'initial' ? `Redirecting to initial URL: ${withoutQuery(link)}` : `Redirecting to deeplink URL: ${withoutQuery(link)}`);
      void invoke('show_window').catch(() => undefined);
      dispatch(link);
    };
    (async () => {
      if (!initialChecked) {
        initialChecked = true;
        const links = await getCurrent();
        if (links && links.length > 0) arrive('initial', links[0]!);
      }
      stop = onOpenUrl((urls) => {
        if (urls.length > 0) arrive('deeplink', urls[0]!);
      });
    })().catch((failure: unknown) => logger.error(`Failed to set up deeplink listener. Error: ${failure instanceof Error ? failure.message : String(failure)}`));
    return () => stop?.();
  }, [dispatch]);

  const value = useMemo(() => register, [register]);
  return <DeeplinkContext.Provider value={value}>{children}</DeeplinkContext.Provider>;
}
