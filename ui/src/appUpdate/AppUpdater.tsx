// The application updater in the provider stack: one `AppUpdater` for the run, its context for
// the settings section, the update indicator for the sidebar and the Application tab, and the
// update modal over the signed-in pages.
import { createContext, useContext, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { useSession } from '../auth/AuthProvider';
import { useConfig } from '../config/ConfigProvider';
import { UpdateIndicatorContext } from '../frame/slots';
import * as updater from '../plugins/updater';
import { relaunch } from '../plugins/process';
import { useTaskRunning } from '../tasks/taskRunContext';
import { logger } from '../telemetry/logger';
import { useFlag } from '../telemetry/flags';
import { useToasts } from '../toasts/Toasts';
import { AppUpdater as Updater, indicatorOn, type AppUpdaterDeps, type UpdateState } from './appUpdater';
import { AppUpdateModal } from './AppUpdateModal';

export interface AppUpdaterContextValue {
  updateState: UpdateState | null;
  checkAndDownload(): Promise<void>;
  updateAndRelaunch(): Promise<void>;
  shouldDisplayAppUpdateModal: boolean;
  hideAppUpdateModal(): void;
}

export const AppUpdaterContext = createContext<AppUpdaterContextValue>({
  updateState: null,
  checkAndDownload: async () => undefined,
  updateAndRelaunch: async () => undefined,
  shouldDisplayAppUpdateModal: false,
  hideAppUpdateModal: () => undefined,
});
export const useAppUpdater = () => useContext(AppUpdaterContext);

export function AppUpdater({ children, deps }: { children: ReactNode; deps?: Partial<AppUpdaterDeps> }) {
  const disableAppUpdates = useFlag('disableAppUpdates');
  const taskRunning = useTaskRunning();
  const session = useSession();
  const { settings } = useConfig();
  const toasts = useToasts();
  const inputs = useRef({ disableAppUpdates, taskRunning, session, toasts });
  useEffect(() => {
    inputs.current = { disableAppUpdates, taskRunning, session, toasts };
  }, [disableAppUpdates, taskRunning, session, toasts]);

  const [core] = useState(
    () =>
      new Updater({
        check: updater.check,
        relaunch,
        isAutoUpdateDisabled: () => invoke('is_auto_update_disabled_command'),
        disableAppUpdates: () => inputs.current.disableAppUpdates,
        taskRunning: () => inputs.current.taskRunning,
        user: () => ({ isSignedIn: !!inputs.current.session.token, username: inputs.current.session.username }),
        log: {
          info: (m, c, e) => logger.info(m, c, e),
          warn: (m, c, e) => logger.warn(m, c, e),
          error: (m, c, e) => logger.error(m, c, e),
        },
        storage: window.localStorage,
        now: () => Date.now(),
        sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
        errorToast: (title, text) => void inputs.current.toasts.addErrorToast(text, { title }),
        ...deps,
      }),
  );
  const [revision, changed] = useReducer((n: number) => n + 1, 0);
  useEffect(() => core.subscribe(changed), [core]);

  const version = settings.appVersion;
  useEffect(() => {
    if (!version) return;
    core.started(version);
    let stopped = false;
    void core.schedule(() => stopped);
    return () => {
      stopped = true;
    };
  }, [core, version]);

  const value = useMemo<AppUpdaterContextValue>(
    () => ({
      updateState: core.updateState,
      checkAndDownload: () => core.checkAndDownload(),
      updateAndRelaunch: () => core.updateAndRelaunch(),
      shouldDisplayAppUpdateModal: core.shouldDisplayAppUpdateModal,
      hideAppUpdateModal: () => core.hideAppUpdateModal(),
    }),
    // `revision` stands for every change of the updater's state.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [core, revision],
  );
  const state = value.updateState;
  // Only an update downloaded and verified can be installed from the modal: one held after a
  // failed download (or while checking again) is not offered there.
  const modalOpen = !!session.token && value.shouldDisplayAppUpdateModal && state?.state === 'ready' && !!state.update;
  return (
    <AppUpdaterContext.Provider value={value}>
      <UpdateIndicatorContext.Provider value={indicatorOn(state)}>
        {children}
        {modalOpen && state?.update && (
          <AppUpdateModal
            version={state.update.version}
            notes={state.update.body}
            onRemindLater={value.hideAppUpdateModal}
            onUpdate={() => void value.updateAndRelaunch()}
          />
        )}
      </UpdateIndicatorContext.Provider>
    </AppUpdaterContext.Provider>
  );
}
