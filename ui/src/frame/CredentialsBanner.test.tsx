import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect } from 'react';
import { MemoryRouter } from 'react-router';
import { CredentialsBanner } from './CredentialsBanner';
import { LocalPodCredentialsContext, type LocalPodCredentials } from './slots';
import { SecretsLockProvider, useSecretsLock } from './SecretsLock';
import { installPluginDoubles } from '../plugins/testing/plugin-doubles';

const plugins = installPluginDoubles();
afterEach(() => plugins.restore());

let attempts = 0;
function Attempts() {
  const { unlockAttempt } = useSecretsLock();
  useEffect(() => {
    attempts = unlockAttempt;
  });
  return null;
}

const renderBanner = (pod: Partial<LocalPodCredentials>) => {
  attempts = 0;
  return render(
    <MemoryRouter>
      <SecretsLockProvider>
        <LocalPodCredentialsContext.Provider
          value={{ waitingDatasets: [], unsentDatasets: [], credentialsReadable: true, unlockSecrets: async () => 'unlocked', stopPod: async () => undefined, ...pod }}
        >
          <CredentialsBanner />
          <Attempts />
        </LocalPodCredentialsContext.Provider>
      </SecretsLockProvider>
    </MemoryRouter>,
  );
};

describe('stored-credentials banner', () => {
  it('is hidden with nothing to unlock', () => {
    renderBanner({});
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('unlocks, asks the EHR to retry, and points to the settings when still locked', async () => {
    const unlockSecrets = vi.fn(async () => 'still-locked' as const);
    renderBanner({ credentialsReadable: false, waitingDatasets: [{ name: 'a' }], unlockSecrets });
    expect(screen.getByText('1 dataset waits for stored credentials that are locked on this computer. Unlock them to continue.')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await screen.findByText(/The credentials are still locked\. If you cannot unlock them, go to/);
    expect(screen.getByRole('link', { name: 'Settings → Application' }).getAttribute('href')).toBe('/settings?view=application');
    expect(unlockSecrets).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(attempts).toBe(1));
  });

  it('a thrown unlock counts as "send-failed" and offers to try again', async () => {
    renderBanner({
      unsentDatasets: [{ name: 'a' }],
      unlockSecrets: async () => {
        throw new Error('boom');
      },
    });
    expect(screen.getByText('The credentials are unlocked, but the datasets could not get them. Try again.')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(attempts).toBe(1));
    expect(screen.getByText('The credentials are unlocked, but the datasets could not get them. Try again.')).toBeTruthy();
  });

  it('lists datasets without stored credentials when unlocked', () => {
    renderBanner({ waitingDatasets: [{ name: 'scans', displayName: 'Eye scans' }] });
    expect(screen.getByText('These datasets have no stored credentials on this computer: "Eye scans". Remove them and add them again.')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });
});
