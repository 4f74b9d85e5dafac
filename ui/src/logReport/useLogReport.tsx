// The log report: sending the application's log to the platform and the error toast that offers
// it. This file holds the hook's shape; the sending, the preference and the once-per-session
// notices come with the log report itself.
import type { ReactNode } from 'react';
import { useToasts } from '../toasts/Toasts';

export interface SendLogsOptions {
  errorMessage: string;
  installationUuid?: string;
  onSuccess?: () => void;
  onFailure?: (error: unknown) => void;
}

export interface ErrorLogToastOptions {
  errorMessage: string;
  /** Shown in place of `errorMessage` when given. */
  toastBody?: ReactNode;
  /** The toast's heading. */
  title?: ReactNode;
  installationUuid?: string;
  /** Milliseconds, 10 s by default; 0 keeps the toast until it is closed. */
  toastDuration?: number;
  showRestartButton?: boolean;
  sendLogsAutomatically?: boolean;
}

export interface LogReport {
  isLoading: boolean;
  sendLogsToS3(options: SendLogsOptions): Promise<void>;
  /** Shows the error toast with its report button; answers the toast's id. */
  showErrorLogToast(options: ErrorLogToastOptions): string;
}

export function useLogReport(): LogReport {
  const { addErrorToast } = useToasts();
  return {
    isLoading: false,
    sendLogsToS3: async () => undefined,
    showErrorLogToast: ({ errorMessage, toastBody, title, toastDuration = 10_000 }) =>
      addErrorToast(toastBody ?? errorMessage, { title, duration: toastDuration || undefined, noDuration: toastDuration === 0 }),
  };
}
