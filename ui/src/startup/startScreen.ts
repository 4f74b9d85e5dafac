// What the start-up page shows, as plain tables: the progress bar for the launch progress, and
// the connection error text for the connectivity state.
import type { OrchestratorDownloadProgress } from '../orchestrator/connectionContext';
import type { Connectivity } from '../frame/connectivity';

export interface ProgressDisplay {
  /** Percent for a determinate bar; absent for an indeterminate one. */
  value?: number;
  label: string;
}

export const CONNECTING = 'Connecting to Corvanta';
export const STARTING_ORCHESTRATOR = 'Starting Orchestrator';
/** The share of the bar the download and extraction take; the start takes the rest. */
const DOWNLOAD_SHARE = 0.95;
const EXTRACTING_AT = 90;

const whole = (n: number) => Math.trunc(n);

export function progressDisplay(progress: OrchestratorDownloadProgress | undefined): ProgressDisplay {
  const raw = progress?.progressPercentage;
  const percentage = typeof raw === 'number' && Number.isFinite(raw) ? raw : undefined;
  if (progress?.stage === 'checking') {
    const n = whole(percentage ?? 0);
    return { value: n, label: `Checking installed files (${n}%)` };
  }
  if (percentage === undefined || progress?.error) return { label: CONNECTING };
  if (percentage === 100) return { value: 95, label: STARTING_ORCHESTRATOR };
  const value = DOWNLOAD_SHARE * percentage;
  const verb = percentage === EXTRACTING_AT ? 'Extracting' : 'Downloading';
  return { value, label: `${verb} Orchestrator (${whole(value)}%)` };
}

export const INTERNET_ERROR = 'Unable to access the internet. Please check your internet connection or try reconnecting to your network.';
export const RATE_LIMITED = 'It looks like your request has been rate limited. Please contact Corvanta support, or wait 1 hour before trying again.';
export const SERVER_TROUBLE = 'We seem to be having some trouble at Corvanta, please try again later.';
export const NO_CONNECTION = "Could not establish connection with Corvanta. If you're using a proxy, please configure it and restart the app.";

type ConnectivityErrors = Pick<Connectivity, 'hubError' | 'hubResponseStatusCode' | 'amError' | 'amResponseStatusCode' | 'internetConnectionError'>;

/** The status code the platform error is judged by: the failing check's, the hub's first. */
function platformStatus(c: ConnectivityErrors): number | undefined {
  if (c.hubError && c.hubResponseStatusCode !== undefined) return c.hubResponseStatusCode;
  if (c.amError && c.amResponseStatusCode !== undefined) return c.amResponseStatusCode;
  return undefined;
}

/** The first matching error text, or undefined when every check is fine. */
export function connectionErrorText(c: ConnectivityErrors): string | undefined {
  if (c.internetConnectionError) return INTERNET_ERROR;
  if (!c.hubError && !c.amError) return undefined;
  const status = platformStatus(c);
  if (status === 403) return RATE_LIMITED;
  if (status !== undefined && String(status).startsWith('5')) return SERVER_TROUBLE;
  return NO_CONNECTION;
}
