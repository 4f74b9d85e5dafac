// Whether the stored secrets can be read now; while they cannot, the EHR waits for an unlock.
import { SecretsLockedError, type LocalSecretStore } from '../secrets/secretStore';
import { logger } from '../telemetry/logger';

export async function ensureSecretsReady(store: LocalSecretStore, setWaitingForUnlock: (waiting: boolean) => void): Promise<boolean> {
  try {
    await store.unlock();
  } catch (error) {
    if (!(error instanceof SecretsLockedError)) throw error;
    logger.warn('Secrets are locked, waiting for an unlock');
    setWaitingForUnlock(true);
    return false;
  }
  setWaitingForUnlock(false);
  return true;
}
