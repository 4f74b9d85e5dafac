import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { TestProviders } from '../../testing/render';
import type { DatasetInputs } from '../buildEntry';
import { RemoteGuide } from './RemoteGuide';
import type { SecretEnvVars } from './command';

const KEY = { accessKeyID: 'AKID1', accessKey: 'secret' };
const inputs = (id: string, properties: Record<string, unknown> = {}): DatasetInputs => ({
  name: 'Eye Study',
  description: '',
  selectedDataset: { id },
  selectedProperties: Object.fromEntries(Object.entries(properties).map(([key, value]) => [key, { value }])),
  enabled: true,
});

function renderGuide(given: DatasetInputs, secrets: SecretEnvVars = { set: [], optional: [] }) {
  const onBack = vi.fn();
  const onDone = vi.fn();
  render(
    <TestProviders>
      <RemoteGuide username="ann" inputs={given} apiKey={KEY} secrets={secrets} onBack={onBack} onDone={onDone} />
    </TestProviders>,
  );
  return { onBack, onDone };
}

describe('the remote run guide', () => {
  it('docker tab: the image from the settings and the command; Back and Done', () => {
    const { onBack, onDone } = renderGuide(inputs('csv', { 'csv-file-location': '/data/scans.csv' }));
    expect(screen.getByTestId('docker-image-content').textContent).toBe('registry.test/corvanta/pod:stable');
    expect(screen.getByTestId('docker-command-content').textContent).toContain(' -v /data:/mount/data/eye-study \\');
    expect(screen.queryByTestId('remote-secrets-not-stored')).toBeNull();
    expect(screen.queryByTestId('remote-guide-ehr')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onBack).toHaveBeenCalledTimes(1);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('machine image tab: the environment lines and the path the data must be at', () => {
    renderGuide(inputs('dicom', { 'dicom-folder-location': '/data/oct' }), { set: [{ name: 'S', value: 'v' }], optional: [] });
    fireEvent.click(screen.getByTestId('guide-tab-aws-ami'));
    expect(screen.getByTestId('aws-ami-env-content').textContent).toBe('CORVANTA_API_KEY_ID=AKID1\nCORVANTA_API_KEY=secret\nCORVANTA_USERNAME=ann\nS=v');
    expect(screen.getByTestId('remote-guide-data-path').textContent).toBe('Ensure that your data is accessible at the path that you provided: /data/oct');
    expect(screen.getByTestId('remote-secrets-not-stored')).toBeTruthy();
  });

  it('ECS tab: one box per secret, the optional token with its note; the password placeholder explained', () => {
    const secrets = { set: [{ name: 'CONN', value: 'postgresql://u:<PASSWORD>@h:1/d' }], optional: [{ name: 'TOKEN', value: '<TOKEN>' }] };
    renderGuide(inputs('sql-omop'), secrets);
    fireEvent.click(screen.getByTestId('guide-tab-ecs'));
    expect(screen.getByTestId('ecs-secret-CONN-content').textContent).toBe('postgresql://u:<PASSWORD>@h:1/d');
    expect(screen.getByText('TOKEN (optional)')).toBeTruthy();
    expect(screen.getByTestId('ecs-optional-secret-note-TOKEN').textContent).toBe('If your InterMine needs a token, set this secret too:');
    expect(screen.getByTestId('remote-secret-password-placeholder').textContent).toBe(
      'Replace <PASSWORD> with the database password, URL-encoded: encode special characters such as @, : and / as %40, %3A and %2F.',
    );
  });

  it.each([
    ['an EHR dataset', inputs('nullsource')],
    ['a dataset with the EHR integration on', inputs('csv', { 'enable-ehr-integration': true })],
  ])('shows the EHR set-up for %s', (_what, given) => {
    renderGuide(given);
    expect(screen.getByTestId('remote-guide-ehr').textContent).toContain('CORVANTA_EHR_KEY_PAIR_ALG=<RS384|ES384>');
  });
});
