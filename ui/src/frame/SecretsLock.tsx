// The stored-secrets lock context (`SecretsLockProvider`, read with `useSecretsLock`).
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

export interface SecretsLock {
  ehrWaitingForUnlock: boolean;
  setEhrWaitingForUnlock(waiting: boolean): void;
  unlockAttempt: number;
  requestUnlock(): void;
  ehrUnlockAttemptDone: number;
  markEhrUnlockAttemptDone(attempt: number): void;
}

const SecretsLockContext = createContext<SecretsLock | null>(null);

export function SecretsLockProvider({ children }: { children: ReactNode }) {
  const [ehrWaitingForUnlock, setEhrWaitingForUnlock] = useState(false);
  const [unlockAttempt, setUnlockAttempt] = useState(0);
  const [ehrUnlockAttemptDone, markEhrUnlockAttemptDone] = useState(0);
  const requestUnlock = useCallback(() => setUnlockAttempt((n) => n + 1), []);
  const value = useMemo(
    () => ({ ehrWaitingForUnlock, setEhrWaitingForUnlock, unlockAttempt, requestUnlock, ehrUnlockAttemptDone, markEhrUnlockAttemptDone }),
    [ehrWaitingForUnlock, unlockAttempt, requestUnlock, ehrUnlockAttemptDone],
  );
  return <SecretsLockContext.Provider value={value}>{children}</SecretsLockContext.Provider>;
}

export function useSecretsLock(): SecretsLock {
  const lock = useContext(SecretsLockContext);
  if (!lock) throw new Error('useSecretsLock outside SecretsLockProvider');
  return lock;
}
