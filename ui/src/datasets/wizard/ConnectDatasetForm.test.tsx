import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { TestProviders } from '../../testing/render';
import type { DatasetInputs } from '../buildEntry';
import { ConnectDatasetForm, CONNECT_DATASET_FORM_ID, type ConnectDatasetFormProps } from './ConnectDatasetForm';
import { OPENING_DIALOG } from './FieldInput';
import { NAME_CHECK_DELAY_MS } from './nameCheck';

const flags = vi.hoisted(() => ({ on: new Set<string>() }));
vi.mock('../../telemetry/flags', () => ({ useFlagEnabled: (name: string) => flags.on.has(name) }));

afterEach(() => {
  vi.useRealTimers();
  flags.on.clear();
});

type Extra = Partial<Omit<ConnectDatasetFormProps, 'selectedDatasource' | 'setSelectedDatasource'>>;

function Harness({ initial, ...props }: Extra & { initial?: string }) {
  const [selected, setSelected] = useState<string | undefined>(initial);
  return (
    <TestProviders>
      <ConnectDatasetForm onSubmit={() => undefined} podName="desktop-ab12" username="ada" selectedDatasource={selected} setSelectedDatasource={setSelected} {...props} />
      <button type="submit" form={CONNECT_DATASET_FORM_ID}>
        Connect Dataset
      </button>
    </TestProviders>
  );
}

const nameInput = () => screen.getByTestId('dataset-name-input');
const type = (input: HTMLElement, value: string) => fireEvent.change(input, { target: { value } });
const submit = async () => {
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Connect Dataset' }));
  });
};

describe('the connection form', () => {
  it('shows errors only after the first submit, then clears them as the user types', async () => {
    const onSubmit = vi.fn();
    render(<Harness initial="csv" onSubmit={onSubmit} openDialogHandler={async () => '/data/sales.csv'} />);
    type(nameInput(), 'ab');
    await act(async () => undefined);
    expect(screen.queryByText('This field must be at least 3 characters')).toBeNull();
    type(nameInput(), '');
    await submit();
    expect(await screen.findByText('This field is required')).toBeTruthy();
    expect(screen.getByText('Select a CSV file is required')).toBeTruthy();
    expect(onSubmit).not.toHaveBeenCalled();

    type(nameInput(), 'ab');
    expect(await screen.findByText('This field must be at least 3 characters')).toBeTruthy();
    type(nameInput(), 'Sales');
    await waitFor(() => expect(screen.queryByText(/This field/)).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Choose file' }));
    await waitFor(() => expect(screen.queryByText('Select a CSV file is required')).toBeNull());
    await submit();
    expect(onSubmit).toHaveBeenCalledTimes(1);
    const inputs = onSubmit.mock.calls[0]![0] as DatasetInputs;
    expect(inputs).toEqual({ name: 'Sales', description: '', selectedProperties: { 'csv-file-location': { value: '/data/sales.csv' } }, selectedDataset: { id: 'csv' }, enabled: true });
  });

  it('marks both ends of a reversed range, and clears both when one end is fixed', async () => {
    render(<Harness initial="dicom" />);
    type(nameInput(), 'Scans');
    fireEvent.click(screen.getByText('Filter files'));
    const [min, max] = screen.getAllByPlaceholderText(/^(Min|Max)$/);
    type(min!, '20');
    type(max!, '10');
    await submit();
    expect(await screen.findByText('Must be less than or equal to "Max" file size')).toBeTruthy();
    expect(screen.getByText('Must be more than or equal to "Min" file size')).toBeTruthy();
    type(max!, '30');
    await waitFor(() => expect(screen.queryByText(/or equal to "M/)).toBeNull());
  });

  it('keeps only name and description when the tab changes', async () => {
    render(<Harness initial="dicom-csv" openDialogHandler={async () => '/scans/v1.2'} />);
    type(nameInput(), 'Eyes');
    type(screen.getByTestId('dataset-description-input'), 'OCT scans');
    fireEvent.click(screen.getByRole('button', { name: 'Choose folder' }));
    await waitFor(() => expect(screen.getByDisplayValue('/scans/v1.2')).toBeTruthy());
    fireEvent.click(screen.getByRole('tab', { name: 'CSV file' }));
    type(screen.getByLabelText('OCT file path column name (optional)'), 'oct');
    fireEvent.click(screen.getByRole('tab', { name: 'Image folder' }));
    await act(async () => undefined);
    expect((nameInput() as HTMLInputElement).value).toBe('Eyes');
    expect((screen.getByTestId('dataset-description-input') as HTMLTextAreaElement).value).toBe('OCT scans');
    expect(screen.queryByDisplayValue('/scans/v1.2')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'CSV file' }));
    expect((screen.getByLabelText('OCT file path column name (optional)') as HTMLInputElement).value).toBe('');
  });

  it('empties a path whose dialog was cancelled or failed', async () => {
    const answers: (() => Promise<unknown>)[] = [async () => '/a b/é\'s.csv', async () => null, () => Promise.reject(new Error('no portal')), async () => '/again.csv'];
    let opened = 0;
    render(<Harness initial="csv" openDialogHandler={() => answers[opened++]!()} />);
    const field = screen.getByTestId('csv-file-location-input') as HTMLInputElement;
    fireEvent.click(field);
    await waitFor(() => expect(field.value).toBe("/a b/é's.csv"));
    fireEvent.click(field);
    await waitFor(() => expect(field.value).toBe(''));
    fireEvent.click(field);
    await act(async () => undefined);
    expect(field.value).toBe('');
    let release!: (path: string) => void;
    answers[3] = () => new Promise((resolve) => (release = resolve));
    fireEvent.click(field);
    await waitFor(() => expect(field.placeholder).toBe(OPENING_DIALOG));
    await act(async () => release('/again.csv'));
    expect(field.value).toBe('/again.csv');
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(field.value).toBe('');
  });

  it('warns of a taken name without blocking the submission', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const checked: string[] = [];
    const onSubmit = vi.fn();
    render(<Harness initial="csv" onSubmit={onSubmit} checkIfDatasetExists={async (identifier) => (checked.push(identifier), true)} openDialogHandler={async () => '/x.csv'} />);
    type(nameInput(), 'Sales Q1');
    await act(async () => vi.advanceTimersByTimeAsync(NAME_CHECK_DELAY_MS));
    expect(checked).toEqual(['desktop-ab12-sales-q1']);
    expect(screen.getByText('already exists')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Choose file' }));
    await waitFor(() => expect(screen.getByDisplayValue('/x.csv')).toBeTruthy());
    await submit();
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it('refills the form of a connection under way and holds it while connecting', async () => {
    render(
      <Harness
        disabled
        connectingDataset={{ name: 'Eyes', description: 'd', selectedDataset: { id: 'dicom-csv' }, selectedProperties: { 'ophthalmology-dicom-location-folder': { value: '/scans' }, 'min-bscan': { value: 5 } } }}
      />,
    );
    await waitFor(() => expect((nameInput() as HTMLInputElement).value).toBe('Eyes'));
    expect(screen.getByRole('tab', { name: 'Image folder', selected: true })).toBeTruthy();
    expect(screen.getByDisplayValue('/scans')).toBeTruthy();
    expect((nameInput() as HTMLInputElement).disabled).toBe(true);
  });

  it('for another host: typed paths, no EHR tile, and the identifier without the pod name', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const checked: string[] = [];
    const onSubmit = vi.fn();
    render(<Harness podName={undefined} useHostPathTextInput excludeDesktopOnlyDatasources secretFieldsOptional onSubmit={onSubmit} checkIfDatasetExists={async (identifier) => (checked.push(identifier), false)} />);
    expect(screen.queryByTestId('datasource-tile-nullsource')).toBeNull();
    fireEvent.click(screen.getByTestId('datasource-tile-csv'));
    expect(screen.queryByRole('button', { name: 'Choose file' })).toBeNull();
    type(nameInput(), 'Sales');
    type(screen.getByLabelText('CSV file path'), '/mnt/data/sales.csv');
    await act(async () => vi.advanceTimersByTimeAsync(NAME_CHECK_DELAY_MS));
    expect(checked).toEqual(['sales']);
    await submit();
    expect((onSubmit.mock.calls[0]![0] as DatasetInputs).selectedProperties).toEqual({ 'csv-file-location': { value: '/mnt/data/sales.csv' } });
  });

  it('offers tiles by class and replaces them by the chosen one', async () => {
    render(<Harness compatibleDatasources={['CSVSource', 'DICOMSource']} />);
    expect(screen.getByText('Select a compatible datasource')).toBeTruthy();
    expect(screen.getAllByTestId(/^datasource-tile-/).map((tile) => tile.dataset.testid)).toEqual(['datasource-tile-dicom', 'datasource-tile-csv']);
    fireEvent.click(screen.getByTestId('datasource-tile-csv'));
    expect(screen.getByText('Compatible datasource')).toBeTruthy();
    expect(screen.getAllByTestId(/^datasource-tile-/)).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    expect(within(document.body).getAllByTestId(/^datasource-tile-/)).toHaveLength(2);
  });

  it('with filter chips: a filter is added through its panel, shown as a chip and removed', async () => {
    flags.on.add('datasetFiltersReworkEnabled');
    render(<Harness initial="dicom" />);
    expect(screen.queryByText('Filter files')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Add filter' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Max file size (MB)' }));
    const panel = screen.getByRole('group', { name: 'Max file size (MB)' });
    const add = within(panel).getByRole('button', { name: 'Add' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    type(within(panel).getByPlaceholderText('Max'), '10');
    fireEvent.click(add);
    expect(screen.getByText('Max file size (MB): 10MB')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add filter' }));
    expect((await screen.findByRole('menuitem', { name: 'Max file size (MB)' })).getAttribute('aria-disabled')).toBe('true');
    fireEvent.keyDown(screen.getByRole('menu'), { key: 'Escape' });
    const chip = screen.getByText('Max file size (MB): 10MB').closest('.MuiChip-root')!;
    fireEvent.click(chip.querySelector('.MuiChip-deleteIcon')!);
    await waitFor(() => expect(screen.queryByText('Max file size (MB): 10MB')).toBeNull());
  });

  it('offers the flagged types only with their flags', () => {
    flags.on.add('showSqlOmopDatasourceOption');
    render(<Harness />);
    expect(screen.getByTestId('datasource-tile-sql-omop')).toBeTruthy();
    expect(screen.queryByTestId('datasource-tile-intermine')).toBeNull();
  });
});
