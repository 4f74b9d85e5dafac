// Providers and inputs that later parts of the interface fill in. Each slot stands where the
// provider stack places it and passes its children through; the contexts answer "nothing yet"
// (no update pending, no EHR menu, no local pod) until their part provides them.
import { createContext, useContext, type ReactNode } from 'react';

const passThrough = ({ children }: { children: ReactNode }) => <>{children}</>;

/** Problem reports (the `enableBirdEatsBug` kit), step 8. */
export const ProblemReportsSlot = passThrough;

/** What the updater (`appUpdate/AppUpdater.tsx`) tells the sidebar: a pending update turns the settings chip on. */
export const UpdateIndicatorContext = createContext<boolean>(false);
export const useUpdateIndicator = () => useContext(UpdateIndicatorContext);

export type EhrKind = 'smart-standalone' | 'smart-pairing' | 'smart-backend-service' | 'no-ehr';

/** What the EHR connection tells the sidebar. */
export interface EhrMenu {
  kind: EhrKind;
  /** The provider's menu title; without one the EHR item is left out. */
  menuTitle?: string;
  connected: boolean;
  /** `loginError` for standalone and backend service, an unrecoverable session for pairing. */
  hasProblem: boolean;
}
export const EhrMenuContext = createContext<EhrMenu>({ kind: 'no-ehr', connected: false, hasProblem: false });
export const useEhrMenu = () => useContext(EhrMenuContext);

export interface PodDataset {
  name: string;
  displayName?: string;
}

/** What the local pod tells the stored-credentials banner and the sign-out. */
export interface LocalPodCredentials {
  waitingDatasets: PodDataset[];
  unsentDatasets: PodDataset[];
  credentialsReadable: boolean;
  unlockSecrets(): Promise<'unlocked' | 'still-locked' | 'send-failed'>;
  /** Stops the local pod (the first step of sign-out). */
  stopPod(): Promise<void>;
}
export const LocalPodCredentialsContext = createContext<LocalPodCredentials>({
  waitingDatasets: [],
  unsentDatasets: [],
  credentialsReadable: true,
  unlockSecrets: async () => 'unlocked',
  stopPod: async () => undefined,
});
export const useLocalPodCredentials = () => useContext(LocalPodCredentialsContext);

