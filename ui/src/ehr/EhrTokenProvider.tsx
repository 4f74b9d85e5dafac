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
import { defaultEhrContext, EhrContext, type EhrContextValue, type StandaloneEhr } from './EhrContext';
import { StandaloneConnection } from './standalone';
import { answerEhrTokenRequest, NOT_CONFIGURED, NOT_VERIFIED } from './tokenAnswer';
import { debugConfigSchema, isNonEmptyObject, standaloneConfigSchema, type DebugConfig, type EhrKind, type StandaloneConfig, type TokenAnswer } from './types';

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
  useEffect(() => {
    let stop: (() => void) | undefined;
    let live = true;
    void listen(EHR_TOKEN_REFRESH_EVENT, () => void connection.handleTokenRefreshEvent().catch((error: unknown) => logger.error('EHR token refresh failed', undefined, error))).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      (error: unknown) => logger.error('Could not listen for EHR token refresh events', undefined, error),
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [connection]);

  // Connected ends when the token expires: render again then.
  const [, tick] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (!token) return;
    const left = token.expiresAt.getTime() - Date.now();
    if (left <= 0) return;
    const timer = setTimeout(tick, Math.min(left + 1, 2 ** 31 - 1));
    return () => clearTimeout(timer);
  }, [token]);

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

/** A connection whose part has not landed yet: its kind and menu title, and no token to give. */
function PlaceholderConnection({ type, menuTitle, Page, report }: { type: EhrKind; menuTitle?: string; Page?: ComponentType; report: ReportEhr }) {
  useNoTokenResponder();
  const value = useMemo<EhrContextValue>(
    () => ({ ...defaultEhrContext, type: type as Exclude<EhrKind, 'smart-standalone'>, menuTitle, ...(Page ? { PageComponent: Page } : {}) }),
    [type, menuTitle, Page],
  );
  useReport(report, value, false);
  return null;
}

export interface ConnectionSlotProps {
  config: Record<string, unknown>;
  Page?: ComponentType;
  /** Tells the provider the connection's context value. */
  report: ReportEhr;
}

/** The backend-service connection's place; its part replaces it. */
export function BackendServiceSlot({ config, Page, report }: ConnectionSlotProps) {
  const name = typeof config.name === 'string' && config.name ? config.name : 'EHR Integration';
  return <PlaceholderConnection type="smart-backend-service" menuTitle={name} Page={Page} report={report} />;
}

/** The NextGen pairing's place; its part replaces it. It answers token requests with "no token". */
export function PairingSlot({ Page, report }: Omit<ConnectionSlotProps, 'config'>) {
  return <PlaceholderConnection type="smart-pairing" menuTitle="NextGen" Page={Page} report={report} />;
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

export function EhrTokenProvider({ children, pages = {}, BackendService = BackendServiceSlot, Pairing = PairingSlot }: EhrTokenProviderProps) {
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
