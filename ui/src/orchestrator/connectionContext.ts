// What the orchestrator connection offers every page: the shared connection record, the latest
// launch progress and the one channel. The provider (`OrchestratorConnectionProvider`) fills these
// in; without it they answer "not connected", "no launch" and a channel that never connects, so a
// page rendered alone (tests, the start page before the provider mounts) stays safe.
import { createContext, useContext } from 'react';
import type { SupervisorEvent } from '../commands';

/** Socket.IO event names the interface speaks with the orchestrator. */
export const OrchestratorSocketEvent = {
  Metadata: 'metadata',
  OrchestratorMetadata: 'orchestrator_metadata',
  OrchestratorConnect: 'connect',
  OrchestratorDisconnect: 'disconnect',
  OrchestratorConnectError: 'connect_error',
  ProcessSpawnError: 'process_spawn_error',
  BackgroundRunError: 'background_run_error',
  Modeller: 'modeller',
  ModellerHook: 'modeller/hook',
  PodTask: 'pod/task',
  PodInit: 'pod/init',
  OauthToken: 'oauthToken',
  EhrTokenRequested: 'ehrToken',
  ExcelReportError: 'pod/excelReportError',
  ExcelReportSuccess: 'pod/excelReportSuccess',
  MessageServiceDiagnosticsCheck: 'message_service_diagnostics_check',
  MessageServiceDiagnostics: 'message_service_diagnostics',
} as const;
export type OrchestratorSocketEventName = (typeof OrchestratorSocketEvent)[keyof typeof OrchestratorSocketEvent];

/** A handler gets the event's arguments; for events answered by acknowledgement the last one is the ack. */
export type ChannelHandler = (...args: any[]) => void; // eslint-disable-line @typescript-eslint/no-explicit-any

export interface OrchestratorChannel {
  /** Registers `handler`; answers the function that removes it again. */
  addListener(event: string, handler: ChannelHandler): () => void;
  /**
   * Sends an event. While the channel is down only "metadata" is held for the next connection;
   * any other event fails at once (answers false) until the connected peer passed the identity
   * check, so nothing meant for this application's orchestrator reaches another peer.
   */
  emit(event: string, ...args: unknown[]): boolean;
  hasListeners(event: string): boolean;
  /** True while connected or still reconnecting on its own. */
  isActive(): boolean;
  /** Opens the channel again after it gave up. */
  connect(): void;
  /** True while the current connection's peer proved to be this application's orchestrator. */
  isVerified(): boolean;
}

export interface OrchestratorConnectionState {
  orchestratorConnected: boolean;
  orchestratorReady: boolean;
  orchestratorMigrating: boolean;
  orchestratorVersion?: string;
  orchestratorStartupError?: string;
  disconnectRetryCount: number;
  orchestratorDisconnectedAfterMaxRetries: boolean;
  orchestratorLost: boolean;
  disconnectReason?: string;
  supervisor?: SupervisorEvent;
}

/** The `LAUNCH_PROGRESS` payload the program sends while it installs and starts the orchestrator. */
export interface OrchestratorDownloadProgress {
  progressPercentage?: number;
  stage?: string;
  error?: string;
}

export const initialConnectionState: OrchestratorConnectionState = {
  orchestratorConnected: false,
  orchestratorReady: false,
  orchestratorMigrating: false,
  disconnectRetryCount: 0,
  orchestratorDisconnectedAfterMaxRetries: false,
  orchestratorLost: false,
};

/** A channel that never connects: every emit fails, nothing is ever delivered. */
export const inertChannel: OrchestratorChannel = {
  addListener: () => () => undefined,
  emit: () => false,
  hasListeners: () => false,
  isActive: () => false,
  connect: () => undefined,
  isVerified: () => false,
};

export const OrchestratorConnectionContext = createContext<OrchestratorConnectionState>(initialConnectionState);
export const useOrchestratorConnection = () => useContext(OrchestratorConnectionContext);

export const LaunchProgressContext = createContext<OrchestratorDownloadProgress | undefined>(undefined);
export const useLaunchProgress = () => useContext(LaunchProgressContext);

/** True when a launch is under way: no error, and checking files or below 100 %. */
export function isLaunchInProgress(progress: OrchestratorDownloadProgress | undefined): boolean {
  if (!progress || progress.error) return false;
  if (progress.stage === 'checking') return true;
  return progress.progressPercentage !== undefined && progress.progressPercentage < 100;
}

export const OrchestratorChannelContext = createContext<OrchestratorChannel>(inertChannel);
export const useOrchestratorChannel = () => useContext(OrchestratorChannelContext);
