import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { installPluginDoubles, type PluginDoubles } from '../plugins/testing/plugin-doubles';
import { FeatureFlagsProvider, FeatureFlagUserContext, type Flags } from '../telemetry/flags';
import { TestProviders } from '../testing/render';
import { CODE_REQUIRED, DESCRIPTION_REQUIRED, NAME_INVALID, NAME_REQUIRED, NAME_TOO_SHORT, type ModelFormSubmission } from './createModel';
import { ModelForm, type ModelFormProps } from './ModelForm';

const user = { username: 'ada', email: 'ada@corvanta.test', sub: 'auth0|user-1', userAgent: 'test' };

async function show(props: Partial<ModelFormProps> = {}, flags: Flags = {}) {
  const onSubmit = vi.fn<(submission: ModelFormSubmission) => void>();
  render(
    <TestProviders>
      <FeatureFlagsProvider client={{ identify: async () => flags }}>
        <FeatureFlagUserContext user={user}>
          <ModelForm isSubmitting={false} onSubmit={onSubmit} {...props} />
        </FeatureFlagUserContext>
      </FeatureFlagsProvider>
    </TestProviders>,
  );
  await act(async () => undefined);
  return onSubmit;
}

const nameInput = () => within(screen.getByTestId('model_name_field')).getByRole('textbox');
const descriptionInput = () => screen.getByRole('textbox', { name: /Description/ });
const alerts = () => screen.queryAllByRole('alert').map((alert) => alert.textContent);
const codeFile = (text: string) => new File([text], 'model.py', { type: 'text/x-python' });

async function fillValid(name = 'my-model') {
  await userEvent.type(nameInput(), name);
  await userEvent.type(descriptionInput(), 'Finds *things*');
  await userEvent.upload(screen.getByLabelText('Model code file'), codeFile('print(1)\n'));
  // The file is read as text before it becomes the code.
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
}

describe('ModelForm', () => {
  let plugins: PluginDoubles;
  beforeEach(() => {
    plugins = installPluginDoubles();
  });
  afterEach(() => plugins.restore());

  it('checks a field when it loses focus, not while typing', async () => {
    await show();
    await userEvent.type(nameInput(), 'ab');
    expect(alerts()).toEqual([]);
    await userEvent.tab();
    expect(screen.getByText(NAME_TOO_SHORT)).toBeTruthy();
    await userEvent.type(nameInput(), '-');
    expect(screen.getByText(NAME_TOO_SHORT)).toBeTruthy();
    await userEvent.tab();
    expect(screen.getByText(NAME_INVALID)).toBeTruthy();
  });

  it('refuses to submit an empty form, naming each missing value', async () => {
    const onSubmit = await show();
    await userEvent.click(screen.getByRole('button', { name: 'Create model' }));
    expect(screen.getByText(NAME_REQUIRED)).toBeTruthy();
    expect(screen.getByText(DESCRIPTION_REQUIRED)).toBeTruthy();
    expect(screen.getByText(CODE_REQUIRED)).toBeTruthy();
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it('submits the values with the uploaded code and the chosen weights file', async () => {
    const onSubmit = await show();
    await fillValid();
    const weights = new File([Uint8Array.of(1, 2, 3)], 'weights.pt');
    await userEvent.upload(screen.getByLabelText('Model weights file'), weights);
    expect(screen.getByTestId('model-weights-file-name').textContent).toBe('weights.pt');
    await userEvent.click(screen.getByRole('combobox', { name: 'Model discoverability' }));
    await userEvent.click(await screen.findByRole('option', { name: 'Public' }));
    expect(screen.getByText('Model will be public and discoverable by everyone')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Create model' }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(onSubmit.mock.calls[0]![0]).toMatchObject({
      modelName: 'my-model',
      modelDescription: 'Finds *things*',
      code: 'print(1)\n',
      privateModel: false,
      modelCodeHidden: false,
      modelWeightsFile: weights,
    });
  });

  it('shows the code visibility only to trusted vendors, worded by both settings', async () => {
    await show();
    expect(screen.queryByRole('combobox', { name: 'Model code visibility' })).toBeNull();
    expect(screen.getByText('Model will be private and not discoverable')).toBeTruthy();
  });

  it.each([
    { privateModel: true, modelCodeHidden: true, text: 'Model code will only be visible to you' },
    { privateModel: true, modelCodeHidden: false, text: 'Model code will be visible to anyone who has access to this model' },
    { privateModel: false, modelCodeHidden: false, text: 'Model code will be visible to everyone' },
  ])('a trusted vendor sees "$text"', async ({ privateModel, modelCodeHidden, text }) => {
    await show({ initialData: { privateModel, modelCodeHidden } }, { isTrustedModelVendor: true });
    expect(screen.getByRole('combobox', { name: 'Model code visibility' }).textContent).toBe(modelCodeHidden ? 'Only visible to you' : 'Visible to everyone');
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('a trusted vendor hides the code by the choice', async () => {
    const onSubmit = await show({}, { isTrustedModelVendor: true });
    await fillValid();
    await userEvent.click(screen.getByRole('combobox', { name: 'Model code visibility' }));
    await userEvent.click(await screen.findByRole('option', { name: 'Only visible to you' }));
    expect(screen.getByText('Model code will only be visible to you')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Create model' }));
    expect(onSubmit.mock.calls[0]![0]).toMatchObject({ modelCodeHidden: true, privateModel: true });
  });

  it.each([
    { editMode: false, heading: 'Cancel', text: 'Are you sure you would like to cancel and discard this model?' },
    { editMode: true, heading: 'Cancel editing', text: 'Are you sure you would like to cancel editing this model? Any changes will be lost.' },
  ])('asks "$heading" before cancelling; only "Yes, Discard" cancels', async ({ editMode, heading, text }) => {
    const onCancel = vi.fn();
    await show({ editMode, onCancel });
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText(heading)).toBeTruthy();
    expect(within(dialog).getByText(text)).toBeTruthy();
    await userEvent.click(within(dialog).getByRole('button', { name: 'No, go back' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(onCancel).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await userEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Yes, Discard' }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('without a cancel handler offers no "Cancel"; while submitting it is disabled and the button says so', async () => {
    await show();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    document.body.innerHTML = '';
    await show({ onCancel: () => undefined, isSubmitting: true, editMode: true });
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('button', { name: /Saving model/ })).toBeTruthy();
  });

  it.each([
    { name: 'with a download handler, stored weights are saved through it', handler: true },
    { name: 'without one, they are a download link', handler: false },
  ])('edit mode: $name, and the file button reads "Update"', async ({ handler }) => {
    const onDownloadWeight = vi.fn();
    await show({
      editMode: true,
      initialData: { modelName: 'm-1', modelDescription: 'd', code: 'x = 1', weightsDownloadUrl: 'https://storage.test/w', weightStorageKey: 'k' },
      ...(handler ? { onDownloadWeight } : {}),
    });
    const weights = screen.getByRole('group', { name: 'Weights' });
    if (handler) {
      await userEvent.click(within(weights).getByRole('button', { name: 'Save as' }));
      expect(onDownloadWeight).toHaveBeenCalledTimes(1);
    } else {
      expect(within(weights).getByRole('link', { name: 'Model weights' }).getAttribute('href')).toBe('https://storage.test/w');
    }
    expect(within(weights).getByRole('button', { name: 'Update' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Save model' })).toBeTruthy();
  });

  it('a new model has nothing to download and adds its weights', async () => {
    await show();
    const weights = screen.getByRole('group', { name: 'Weights' });
    expect(within(weights).queryByRole('link')).toBeNull();
    expect(within(weights).getByRole('button', { name: 'Add' })).toBeTruthy();
  });
});
