// `EhrTokenProvider`: chooses the EHR connection by the feature flags, provides the EHR context
// and the sidebar's EHR menu, and answers the orchestrator's `ehrToken` requests.
import { Fragment, useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore, type ComponentType, type ReactNode } from 'react';
import { useConfig } from '../config/ConfigProvider';
import { EhrMenuContext, type EhrMenu } from '../frame/slots';
import { useLocalPod } from '../pods/LocalPodProvider';
import { useSecretsLock } from '../frame/SecretsLock';
import { OrchestratorSocketEvent, useOrchestratorChannel } from '../orchestrator/connectionContext';
import { listen } from '../plugins/event';
import { useFlag } from '../telemetry/flags';
import { errorText, logger } from '../telemetry/logger';
import { apiUrl, tokenAllowedFor } from '../api/urls';
import { readAuth } from '../api/hooks';
import { useApiContext } from '../api/ApiProvider';
import { sendHttpRequest } from '../api/request';
import { useIdentity, useSession } from '../auth/AuthProvider';
import { useToasts } from '../toasts/Toasts';
import { BackendServiceConnection, DEFAULT_MENU_TITLE, publicJwksOf, readBackendServiceConfig } from './backendService';
import { defaultEhrContext, EhrContext, type BackendServiceEhr, type EhrContextValue, type PairingEhr, type StandaloneEhr } from './EhrContext';
import { PairingConnection, type PairingEnv } from './pairing';
import { EHR_PAGES } from './page/pages';
import { StandaloneConnection } from './standalone';
import { answerEhrTokenRequest, NOT_CONFIGURED, NOT_VERIFIED } from './tokenAnswer';
import { debugConfigSchema, isNonEmptyObject, standaloneConfigSchema, type DebugConfig, type EhrKind, type EhrToken, type StandaloneConfig, type TokenAnswer } from './types';

export const EHR_TOKEN_REFRESH_EVENT = 'ehrTokenRefresh';

const errorName = (error: unknown): string => (error instanceof Error ? error.name : errorText(error));

/** Answers every `ehrToken` request of the orchestrator with `answer`, once its peer is verified. */
export function useEhrTokenResponder(answer: () => Promise<TokenAnswer> | TokenAnswer): void {
  const channel = useOrchestratorChannel();
  const current = useRef(answer);
  useEffect(() => {
    current.current = answer;
  });
  useEffect(
    () =>
      channel.addListener(OrchestratorSocketEvent.EhrTokenRequested, (...args: unknown[]) => {
        const ack = args[args.length - 1];
        if (typeof ack !== 'function') return;
        if (!channel.isVerified()) {
          logger.warn('Refused an EHR token request: the orchestrator has not been verified');
          ack(NOT_VERIFIED);
          return;
        }
        void Promise.resolve()
          .then(() => current.current())
          .then(
            (value) => ack(value),
            (error: unknown) => ack({ error: errorText(error), errorType: 'internal_error' }),
          );
      }),
    [channel],
  );
}

/** The "no token" responder: the app has no EHR token to give. */
function useNoTokenResponder(): void {
  useEhrTokenResponder(() => {
    logger.info('Orchestrator requested an EHR token but the app has none to give');
    return NOT_CONFIGURED;
  });
}

/**
 * Runs `load` once for every value of the lock context's unlock attempt (0 at start), then marks
 * that attempt done.
 */
export function useUnlockFollowUp(load: () => Promise<void>): void {
  const { unlockAttempt, markEhrUnlockAttemptDone } = useSecretsLock();
  const current = useRef(load);
  const ran = useRef<number | null>(null);
  useEffect(() => {
    current.current = load;
  });
  useEffect(() => {
    if (ran.current === unlockAttempt) return;
    ran.current = unlockAttempt;
    void current
      .current()
      .catch((error: unknown) => logger.warn(`Could not load the EHR secrets: ${errorName(error)}`))
      .finally(() => markEhrUnlockAttemptDone(unlockAttempt));
  }, [unlockAttempt, markEhrUnlockAttemptDone]);
}

/** Pages of the EHR page's body by connection kind (the EHR page part supplies them). */
export type EhrPages = Partial<Record<EhrKind, ComponentType>>;

function MenuFrom({ value, hasProblem, children }: { value: EhrContextValue; hasProblem: boolean; children: ReactNode }) {
  const menu = useMemo<EhrMenu>(
    () => ({ kind: value.type, menuTitle: value.menuTitle, connected: value.isConnected, hasProblem }),
    [value.type, value.menuTitle, value.isConnected, hasProblem],
  );
  return (
    <EhrContext.Provider value={value}>
      <EhrMenuContext.Provider value={menu}>{children}</EhrMenuContext.Provider>
    </EhrContext.Provider>
  );
}

/** What a connection tells the provider: its context value, and whether it shows a problem. */
export type ReportEhr = (value: EhrContextValue, hasProblem: boolean) => void;

function useReport(report: ReportEhr, value: EhrContextValue, hasProblem: boolean): void {
  useEffect(() => report(value, hasProblem), [report, value, hasProblem]);
}

/** Runs `handle` on each of the shell's `ehrTokenRefresh` events. */
function useEhrRefreshEvent(handle: () => Promise<unknown>): void {
  const current = useRef(handle);
  useEffect(() => {
    current.current = handle;
  });
  useEffect(() => {
    let stop: (() => void) | undefined;
    let live = true;
    void listen(EHR_TOKEN_REFRESH_EVENT, () => void current.current().catch((error: unknown) => logger.error('EHR token refresh failed', undefined, error))).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      (error: unknown) => logger.error('Could not listen for EHR token refresh events', undefined, error),
    );
    return () => {
      live = false;
      stop?.();
    };
  }, []);
}

/** Connected ends when the token expires: render again then. */
function useRenderAtExpiry(token: EhrToken | null): void {
  const [, tick] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (!token) return;
    const left = token.expiresAt.getTime() - Date.now();
    if (left <= 0) return;
    const timer = setTimeout(tick, Math.min(left + 1, 2 ** 31 - 1));
    return () => clearTimeout(timer);
  }, [token]);
}

function StandaloneConnectionRunner({ config, debug, Page, report }: { config: StandaloneConfig | null; debug: DebugConfig; Page?: ComponentType; report: ReportEhr }) {
  const { settings } = useConfig();
  const { setEhrWaitingForUnlock } = useSecretsLock();
  const { updateAllDatasetsWithNewEHRConfig } = useLocalPod();
  const env = {
    config,
    debug,
    hubUrl: settings.hubUrl,
    developmentBuild: settings.developmentBuild,
    setWaitingForUnlock: setEhrWaitingForUnlock,
    updateDatasets: (next: StandaloneConfig, isPairing: boolean) => updateAllDatasetsWithNewEHRConfig(next, isPairing),
  };
  const [connection] = useState(() => new StandaloneConnection(env));
  connection.update(env);
  useEffect(() => () => connection.dispose(), [connection]);
  const { token, loginError } = useSyncExternalStore(connection.subscribe, connection.getSnapshot);

  useUnlockFollowUp(() => connection.load());
  useEhrTokenResponder(() =>
    answerEhrTokenRequest({
      currentToken: connection.currentToken,
      scheduledJobId: connection.scheduledJobId,
      refresh: () => connection.handleTokenRefreshEvent(),
    }),
  );
  useEhrRefreshEvent(() => connection.handleTokenRefreshEvent());
  useRenderAtExpiry(token);

  const isConnected = connection.isConnected();
  const value = useMemo<StandaloneEhr>(
    () => ({
      type: 'smart-standalone',
      isConnected,
      PageComponent: Page ?? defaultEhrContext.PageComponent,
      menuTitle: config?.name,
      getToken: () => connection.getToken(),
      refreshEHROAuthToken: (tokenUrl, refreshToken) => connection.refreshEHROAuthToken(tokenUrl, refreshToken),
      token,
      disconnect: () => connection.disconnect(),
      scopes: config?.smartScopes ?? '',
      loginError,
    }),
    [isConnected, Page, config?.name, config?.smartScopes, connection, token, loginError],
  );
  useReport(report, value, loginError !== null);
  return null;
}

export interface ConnectionSlotProps {
  config: Record<string, unknown>;
  Page?: ComponentType;
  /** Tells the provider the connection's context value. */
  report: ReportEhr;
}

/** The SMART backend-service connection. */
export function BackendServiceConnectionRunner({ config: flag, Page, report }: ConnectionSlotProps) {
  const config = useMemo(() => readBackendServiceConfig(flag), [flag]);
  const { setEhrWaitingForUnlock } = useSecretsLock();
  const { username } = useSession();
  const env = { config, username, setWaitingForUnlock: setEhrWaitingForUnlock };
  const [connection] = useState(() => new BackendServiceConnection(env));
  connection.update(env);
  const { token, keys, loginError } = useSyncExternalStore(connection.subscribe, connection.getSnapshot);

  useUnlockFollowUp(() => connection.load());
  // Keys registered after start: the first token once they are.
  const registered = config.hasEHRRegisteredJWKs === true;
  const seenRegistered = useRef(registered);
  useEffect(() => {
    if (registered && !seenRegistered.current) void connection.load().catch((error: unknown) => logger.warn(`Could not load the EHR secrets: ${errorName(error)}`));
    seenRegistered.current = registered;
  }, [registered, connection]);
  useEhrTokenResponder(() =>
    answerEhrTokenRequest({ currentToken: connection.currentToken, scheduledJobId: connection.scheduledJobId, refresh: () => connection.getToken() }),
  );
  useEhrRefreshEvent(() => connection.handleTokenRefreshEvent());
  useRenderAtExpiry(token);

  const isConnected = connection.isConnected();
  const value = useMemo<BackendServiceEhr>(
    () => ({
      type: 'smart-backend-service',
      isConnected,
      PageComponent: Page ?? defaultEhrContext.PageComponent,
      menuTitle: config.name || DEFAULT_MENU_TITLE,
      name: config.name,
      getToken: (force?: boolean) => connection.getToken(force),
      generateJWKsPair: () => connection.generateJWKsPair(),
      scopes: config.scope ?? '',
      disconnect: () => connection.disconnect(),
      publicJwks: keys ? publicJwksOf(keys) : null,
      loginError,
      accessToken: token?.accessToken ?? null,
      hasEHRRegisteredJWKs: registered,
      fhirBaseUrl: config.fhirBaseUrl,
    }),
    [isConnected, Page, config, connection, keys, loginError, token, registered],
  );
  useReport(report, value, loginError !== null);
  return null;
}

/** The NextGen pairing through the platform's pairing service. It has no token to give. */
export function PairingConnectionRunner({ Page, report }: Omit<ConnectionSlotProps, 'config'>) {
  useNoTokenResponder();
  const identity = useIdentity();
  const session = useSession();
  const config = useConfig();
  const api = useApiContext();
  const toasts = useToasts();
  const { updateAllDatasetsWithNewEHRConfig } = useLocalPod();
  // Only while signed in with a verified e-mail and a session that has not expired.
  const enabled = identity.isAuthenticated && identity.user?.email_verified === true && session.exp !== undefined && !session.refreshTokenLoading;
  const env: PairingEnv = {
    enabled,
    request: async (method, path, body) => {
      const url = apiUrl(config, 'smartonfhir', path);
      const auth = tokenAllowedFor(url, config) ? await readAuth(api.session) : undefined;
      const answer = await sendHttpRequest({
        fetcher: api.fetcher,
        url,
        method,
        body: body === undefined ? undefined : JSON.stringify(body),
        userAgent: api.userAgent,
        auth,
        responseType: method === 'DELETE' ? 'text' : 'json',
      });
      return { ok: answer.ok, status: answer.status, data: answer.data };
    },
    toastError: (content) => toasts.addToast({ type: 'error', content }),
    updateDatasets: () => updateAllDatasetsWithNewEHRConfig(undefined, true),
  };
  const [connection] = useState(() => new PairingConnection(env));
  connection.update(env);
  useEffect(() => {
    connection.start();
    return () => connection.dispose();
  }, [connection]);
  useEffect(() => {
    const again = () => void connection.fetchSession();
    window.addEventListener('focus', again);
    window.addEventListener('online', again);
    return () => {
      window.removeEventListener('focus', again);
      window.removeEventListener('online', again);
    };
  }, [connection]);
  useEhrRefreshEvent(() => connection.handleTokenRefreshEvent());
  const snapshot = useSyncExternalStore(connection.subscribe, connection.getSnapshot);

  const isConnected = connection.isConnected();
  const value = useMemo<PairingEhr>(
    () => ({
      type: 'smart-pairing',
      isConnected,
      PageComponent: Page ?? defaultEhrContext.PageComponent,
      menuTitle: 'NextGen',
      pairingCode: connection.pairingCode,
      latestPairing: connection.latestPairing,
      refreshPairings: () => connection.refreshPairings(),
      handleSetupPairing: () => connection.handleSetupPairing(),
      finalisePairing: () => connection.finalisePairing(),
      unpair: () => connection.unpair(),
      isCreatingPairing: snapshot.isCreatingPairing,
      isFinalisingPairing: snapshot.isFinalisingPairing,
      isDeletingPairing: snapshot.isDeletingPairing,
      hasUnpaired: snapshot.hasUnpaired,
      isLoading: snapshot.isLoading,
      isSessionUnrecoverable: snapshot.isSessionUnrecoverable,
      accessToken: snapshot.accessToken,
      unusedCode: snapshot.unusedCode,
    }),
    // The snapshot carries every change of the connection.
    [isConnected, Page, connection, snapshot],
  );
  useReport(report, value, snapshot.isSessionUnrecoverable);
  return null;
}

function NoEhr({ report }: { report: ReportEhr }) {
  useNoTokenResponder();
  useReport(report, defaultEhrContext, false);
  return null;
}

/** The standalone configuration of the flag; null (with a logged reason) when it is unusable. */
export function readStandaloneConfig(flag: unknown): StandaloneConfig | null {
  const checked = standaloneConfigSchema.safeParse(flag);
  if (checked.success) return checked.data;
  const issues = checked.error.issues.map((issue) => `${issue.path.join('.') || '(root)'}: ${issue.message}`).join('; ');
  logger.error(`The EHR authentication config is invalid: ${issues}`);
  return null;
}

export function readDebugConfig(flag: unknown): DebugConfig {
  const checked = debugConfigSchema.safeParse(flag ?? {});
  return checked.success ? checked.data : {};
}

/** The connection the flags choose, in their order. */
export function chooseEhrConnection(flags: { ehrAuthenticationConfig?: unknown; ehrBackendServiceAuthConfig?: unknown; smartOnFhirPairingEnabled?: unknown }): EhrKind {
  if (isNonEmptyObject(flags.ehrAuthenticationConfig)) return 'smart-standalone';
  if (isNonEmptyObject(flags.ehrBackendServiceAuthConfig)) return 'smart-backend-service';
  if (flags.smartOnFhirPairingEnabled === true) return 'smart-pairing';
  return 'no-ehr';
}

export interface EhrTokenProviderProps {
  children: ReactNode;
  pages?: EhrPages;
  BackendService?: ComponentType<ConnectionSlotProps>;
  Pairing?: ComponentType<Omit<ConnectionSlotProps, 'config'>>;
}

export function EhrTokenProvider({ children, pages = EHR_PAGES, BackendService = BackendServiceConnectionRunner, Pairing = PairingConnectionRunner }: EhrTokenProviderProps) {
  const ehrAuthenticationConfig = useFlag('ehrAuthenticationConfig');
  const ehrBackendServiceAuthConfig = useFlag('ehrBackendServiceAuthConfig');
  const smartOnFhirPairingEnabled = useFlag('smartOnFhirPairingEnabled');
  const debugFlag = useFlag('ehrAuthenticationDebug');
  const choice = chooseEhrConnection({ ehrAuthenticationConfig, ehrBackendServiceAuthConfig, smartOnFhirPairingEnabled });
  const config = useMemo(() => (choice === 'smart-standalone' ? readStandaloneConfig(ehrAuthenticationConfig) : null), [choice, ehrAuthenticationConfig]);
  const debug = useMemo(() => readDebugConfig(debugFlag), [debugFlag]);
  const [reported, setReported] = useState<{ value: EhrContextValue; hasProblem: boolean }>({ value: defaultEhrContext, hasProblem: false });
  const report = useCallback<ReportEhr>((value, hasProblem) => setReported({ value, hasProblem }), []);
  // The connection runs beside the pages, so that a change of connection (the flags arriving
  // after sign-in) never mounts the pages anew.
  let connection: ReactNode;
  switch (choice) {
    case 'smart-standalone':
      connection = <StandaloneConnectionRunner config={config} debug={debug} Page={pages['smart-standalone']} report={report} />;
      break;
    case 'smart-backend-service':
      connection = <BackendService config={ehrBackendServiceAuthConfig as Record<string, unknown>} Page={pages['smart-backend-service']} report={report} />;
      break;
    case 'smart-pairing':
      connection = <Pairing Page={pages['smart-pairing']} report={report} />;
      break;
    default:
      connection = <NoEhr report={report} />;
  }
  return (
    <>
      <Fragment key={choice}>{connection}</Fragment>
      <MenuFrom value={reported.value} hasProblem={reported.hasProblem}>
        {children}
      </MenuFrom>
    </>
  );
}
