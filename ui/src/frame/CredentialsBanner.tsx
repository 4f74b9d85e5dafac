// The banner about stored credentials that are locked on this computer, above every page while
// signed in.
import { useState } from 'react';
import { Box, Typography } from '@mui/material';
import { Alert } from '../components/Alert';
import { Button } from '../components/Button';
import { Link } from '../components/Misc';
import { useLocalPodCredentials, type LocalPodCredentials, type PodDataset } from './slots';
import { useSecretsLock } from './SecretsLock';
import { logger } from '../telemetry/logger';

export type UnlockResult = 'unlocked' | 'still-locked' | 'send-failed';

export interface BannerInputs {
  waitingDatasets: PodDataset[];
  unsentDatasets: PodDataset[];
  credentialsReadable: boolean;
  ehrWaitingForUnlock: boolean;
}

export function bannerState({ waitingDatasets, unsentDatasets, credentialsReadable, ehrWaitingForUnlock }: BannerInputs) {
  const locked = !credentialsReadable;
  const waitingCount = locked ? waitingDatasets.length : 0;
  const showUnlock = locked || ehrWaitingForUnlock || unsentDatasets.length > 0;
  const missing = locked ? [] : waitingDatasets;
  return { locked, waitingCount, showUnlock, missing, hidden: !showUnlock && missing.length === 0 };
}

/** The banner's main line. */
export function lockedText(waitingCount: number, ehrWaiting: boolean): string {
  if (waitingCount === 0 && !ehrWaiting) return 'The stored credentials on this computer are locked. Unlock them to continue.';
  const parts: string[] = [];
  if (waitingCount > 0) parts.push(`${waitingCount} ${waitingCount === 1 ? 'dataset' : 'datasets'}`);
  if (ehrWaiting) parts.push(waitingCount > 0 ? 'the EHR' : 'The EHR');
  const things = waitingCount + (ehrWaiting ? 1 : 0);
  return `${parts.join(' and ')} ${things === 1 ? 'waits' : 'wait'} for stored credentials that are locked on this computer. Unlock them to continue.`;
}

export function missingText(datasets: PodDataset[]): string {
  return `These datasets have no stored credentials on this computer: ${datasets.map((d) => `"${d.displayName || d.name}"`).join(', ')}. Remove them and add them again.`;
}

/** The unlock after a reset or a restore: the EHR stops waiting, retries, and the pod reads again. */
export function useUnlockAction() {
  const pod: Pick<LocalPodCredentials, 'unlockSecrets'> = useLocalPodCredentials();
  const lock = useSecretsLock();
  return async () => {
    lock.setEhrWaitingForUnlock(false);
    lock.requestUnlock();
    try {
      await pod.unlockSecrets();
    } catch (failure) {
      logger.error(`Failed to read the dataset credentials: ${failure instanceof Error ? failure.name : 'Error'}`);
    }
  };
}

export function CredentialsBanner() {
  const pod = useLocalPodCredentials();
  const lock = useSecretsLock();
  const [result, setResult] = useState<UnlockResult | undefined>(undefined);
  const [running, setRunning] = useState(false);
  const state = bannerState({ ...pod, ehrWaitingForUnlock: lock.ehrWaitingForUnlock });
  // Hidden: the last unlock result is forgotten.
  if (state.hidden && result !== undefined) setResult(undefined);
  if (state.hidden) return null;

  const lockedOrEhr = state.locked || lock.ehrWaitingForUnlock;
  const stillLocked =
    result === 'still-locked' || (result !== undefined && lock.ehrWaitingForUnlock && lock.ehrUnlockAttemptDone >= lock.unlockAttempt);
  const unlock = async () => {
    setRunning(true);
    let next: UnlockResult;
    try {
      next = await pod.unlockSecrets();
    } catch {
      next = 'send-failed';
    }
    setResult(next);
    setRunning(false);
    lock.requestUnlock();
  };
  return (
    <Box sx={{ px: 3, pt: 2 }}>
      <Alert variant="warning">
        {state.showUnlock && lockedOrEhr && <Typography>{lockedText(state.waitingCount, lock.ehrWaitingForUnlock)}</Typography>}
        {state.showUnlock && !running && stillLocked && (
          <Typography>
            The credentials are still locked. If you cannot unlock them, go to <Link to="/settings?view=application">Settings → Application</Link> and reset the stored secrets.
          </Typography>
        )}
        {state.showUnlock && !running && !stillLocked && (pod.unsentDatasets.length > 0 || result === 'send-failed') && (
          <Typography>The credentials are unlocked, but the datasets could not get them. Try again.</Typography>
        )}
        {state.missing.length > 0 && <Typography>{missingText(state.missing)}</Typography>}
        {state.showUnlock && (
          <Box sx={{ mt: 1 }}>
            <Button size="sm" isLoading={running} loadingText="Unlocking" onClick={() => void unlock()}>
              {lockedOrEhr ? 'Unlock' : 'Try again'}
            </Button>
          </Box>
        )}
      </Alert>
    </Box>
  );
}
