import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { encode } from '@msgpack/msgpack';
import { resetProxyCache } from '../../../api/proxiedFetch';
import { SessionContext } from '../../../auth/AuthProvider';
import { installPluginDoubles, type FakeHttpRequest, type PluginDoubles } from '../../../plugins/testing/plugin-doubles';
import { TestProviders } from '../../../testing/render';
import type { TemplateDefinitions } from '../../../tasks/templateVariables';
import type { DatasetFilter } from '../../../tasks/taskDefinition';
import type { RunItem } from '../runs';
import { ParametersStep } from './ParametersStep';
import { FilterBlock } from './FilterBlock';
import { filterFieldsFor } from './filters';
import { shownValues } from './values';

let plugins: PluginDoubles;
beforeEach(() => {
  plugins = installPluginDoubles();
  plugins.bridge.handle('get_proxy_config', () => ({ proxyUrl: null, proxyUsername: null, proxyPassword: null, noProxy: null }));
  resetProxyCache();
});
afterEach(() => {
  plugins.restore();
  localStorage.clear();
});

const SCHEMA_URL = 'https://storage.test/schemas/scans.msgpack?signature=s';
const FEATURES = [
  { featureName: 'age', dtype: 'int', semanticType: 'continuous' },
  { featureName: 'sex', dtype: 'str', semanticType: 'categorical' },
  { featureName: 'weight', dtype: 'float', semanticType: 'continuous' },
];

/** The dataset record and its schema document; `schema` null answers the record without an address. */
function serveSchema(schema: { generationEnabled?: boolean; features?: unknown[] } | null, status = 200) {
  plugins.http.answer((request: FakeHttpRequest) => {
    if (request.url.startsWith('https://storage.test/')) {
      if (status !== 200) return { status, body: '' };
      const metadata = { schema_type: schema?.generationEnabled === false ? 'partial' : 'full', schema_generation_enabled: schema?.generationEnabled ?? true };
      return { status: 200, body: encode({ tables: [{ name: 'main', features: schema?.features ?? FEATURES }], metadata, number_of_records: 3 }) };
    }
    if (new URL(request.url).pathname === '/api/pods/ada/scans') {
      return { status: 200, body: JSON.stringify({ name: 'scans', podOwner: 'ada', ...(schema ? { schemaDownloadUrl: SCHEMA_URL } : {}) }) };
    }
    return { status: 404, body: '' };
  });
}

const logLines = () => plugins.logs.map((line) => line.message);

interface Shown {
  changes: Record<string, unknown>[];
}

/** The step as the tab uses it: every change goes into the values shown. */
function show(template: TemplateDefinitions, { item = { kind: 'draft' } as RunItem, stored = {} as Record<string, unknown>, editable = true } = {}): Shown {
  const shown: Shown = { changes: [] };
  function Harness() {
    const [values, setValues] = useState(() => shownValues(template, stored));
    const [filters, setFilters] = useState<DatasetFilter[]>([]);
    return (
      <ParametersStep
        projectId="p1"
        item={item}
        editable={editable}
        template={template}
        values={values}
        onValuesChange={(change) => {
          shown.changes.push(change);
          setValues((current) => ({ ...current, ...change }));
        }}
        datasetFilters={filters}
        onDatasetFiltersChange={setFilters}
        schemaDataset={{ identifier: 'ada/scans', name: 'scans', ownerUsername: 'ada' }}
      />
    );
  }
  const session = { username: 'ada', sub: 'auth0|user-1', token: 'tok', exp: new Date('2030-01-01T00:00:00Z'), refreshTokenLoading: false };
  render(
    <TestProviders>
      <SessionContext.Provider value={session}>
        <Harness />
      </SessionContext.Provider>
    </TestProviders>,
  );
  return shown;
}

const step = () => screen.getByTestId('run-config-parameters');
const last = (shown: Shown) => shown.changes[shown.changes.length - 1];

describe('the number editor', () => {
  it.each<[string, number | undefined, string | null]>([
    ['-3.5', -3.5, null],
    ['12', 12, null],
    ['0.25', 0.25, null],
    ['1e3', undefined, 'Please enter a number'],
    ['3-', undefined, 'Please enter a number'],
    ['', undefined, null],
  ])('"%s" reports %s', (text, reported, error) => {
    const shown = show({ rate: { label: 'Rate', type: 'number', default: 1 } });
    const input = screen.getByLabelText('Rate') as HTMLInputElement;
    expect(input.placeholder).toBe('Enter Rate');
    fireEvent.change(input, { target: { value: text } });
    expect(last(shown)).toEqual({ rate: reported });
    if (error) expect(within(step()).getByText(error)).toBeTruthy();
    else expect(within(step()).queryByText('Please enter a number')).toBeNull();
  });
});

describe('the editors by variable type', () => {
  it('labels each input by its variable, and logs a type it has no editor for', async () => {
    show({
      name: { label: 'Name', type: 'string', default: 'scan-run' },
      prompt: { label: 'Prompt', type: 'string' },
      eye: { label: 'Eye', type: 'string', enum: ['left', 'right'] },
      verbose: { label: 'Verbose', type: 'boolean', tooltip: 'More lines' },
      tags: { label: 'Tags', type: 'array' },
      grid: { label: 'Grid', type: 'array', items: { type: 'array' } },
      config: { label: 'Config', type: 'object' },
    });
    expect((screen.getByLabelText('Name') as HTMLInputElement).placeholder).toBe('scan-run');
    const prompt = screen.getByLabelText('Prompt') as HTMLTextAreaElement;
    expect(prompt.tagName).toBe('TEXTAREA');
    expect(prompt.placeholder).toBe('Enter Prompt');
    expect(screen.getByRole('combobox', { name: /Eye/ }).textContent).toContain('Select an option');
    expect((screen.getByRole('checkbox', { name: 'Verbose' }) as HTMLInputElement).checked).toBe(false);
    expect((screen.getByLabelText('Tags') as HTMLInputElement).placeholder).toBe('Press enter to add Tags');
    const grid = screen.getByLabelText('Grid') as HTMLInputElement;
    expect(grid.disabled).toBe(true);
    expect(grid.placeholder).toBe('⚠️ This configuration field should have been set at the project level, is not supported here');
    expect(screen.queryByText('Config')).toBeNull();
    await waitFor(() => expect(logLines()).toContain('Could not find a matching parameters template variable type with object'));
  });

  it('reports the chosen enum value, the checkbox and the entered chips', async () => {
    const shown = show({ eye: { label: 'Eye', type: 'string', enum: ['left', 'right'] }, verbose: { label: 'Verbose', type: 'boolean' }, tags: { label: 'Tags', type: 'array' } });
    await userEvent.click(screen.getByRole('combobox', { name: /Eye/ }));
    await userEvent.click(await screen.findByRole('option', { name: 'right' }));
    expect(last(shown)).toEqual({ eye: 'right' });
    await userEvent.click(screen.getByRole('checkbox', { name: 'Verbose' }));
    expect(last(shown)).toEqual({ verbose: true });
    await userEvent.type(screen.getByLabelText('Tags'), 'macula{Enter}');
    expect(last(shown)).toEqual({ tags: ['macula'] });
  });

  it.each([
    ['Prompt', 'Please add {context} to text'],
    ['Question', 'Field is required'],
  ])('a %s that does not match its pattern says "%s"; an empty one says nothing', (label, error) => {
    show({ text: { label, type: 'string', pattern: '\\{context\\}' } });
    const input = screen.getByLabelText(label);
    fireEvent.change(input, { target: { value: 'no placeholder' } });
    expect(within(step()).getByText(error)).toBeTruthy();
    fireEvent.change(input, { target: { value: 'use {context} here' } });
    expect(within(step()).queryByText(error)).toBeNull();
    fireEvent.change(input, { target: { value: '' } });
    expect(within(step()).queryByText(error)).toBeNull();
  });

  it('a path opens the file dialog in the results folder, filtered by the extension, and reports the chosen file', async () => {
    plugins.dialogs.open.push('/data/cohort.csv', null);
    const shown = show({ cohort: { label: 'Cohort file', type: { file_path: { extension: 'csv' } } } });
    expect((screen.getByLabelText('Cohort file') as HTMLInputElement).placeholder).toBe('Select path');
    await userEvent.click(screen.getByRole('button', { name: 'Choose file' }));
    await waitFor(() => expect(last(shown)).toEqual({ cohort: '/data/cohort.csv' }));
    expect(plugins.dialogs.shown[0]!.args).toEqual({
      options: { directory: false, defaultPath: '/home/test/.local/share/com.corvanta.desktop/task-results', filters: [{ name: 'PathFilter', extensions: ['csv'] }] },
    });
    // A cancelled dialog keeps the path.
    await userEvent.click(screen.getByRole('button', { name: 'Choose file' }));
    await waitFor(() => expect(plugins.dialogs.shown).toHaveLength(2));
    expect((screen.getByLabelText('Cohort file') as HTMLInputElement).value).toBe('/data/cohort.csv');
  });

  it.each([
    ['searches the listing with the type\'s author, pipeline tag and the default library', true],
    ['lists nothing while disabled', false],
  ])('a Hugging Face model %s', async (_name, editable) => {
    plugins.http.answer(() => ({ status: 200, body: JSON.stringify([{ id: 'acme/retina-vit', likes: 3 }]) }));
    show({ model: { label: 'Model', type: { model_slug: { provider: 'huggingface', author: 'acme', pipeline_tag: 'image-classification' } } } }, { editable });
    expect(screen.getByLabelText('Model')).toBeTruthy();
    const listing = () => plugins.http.requests.filter((request) => request.url.includes('/api/models'));
    if (!editable) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(listing()).toEqual([]);
      return;
    }
    await waitFor(() => expect(listing().length).toBeGreaterThan(0));
    const query = new URL(listing()[0]!.url).searchParams;
    expect([query.get('library'), query.get('pipeline_tag'), query.get('author')]).toEqual(['transformers', 'image-classification', 'acme']);
  });

  it('disabled editors report nothing', () => {
    const shown = show({ rate: { label: 'Rate', type: 'number' }, prompt: { label: 'Prompt', type: 'string' } }, { editable: false, item: { kind: 'inProgress' } });
    expect((screen.getByLabelText('Rate') as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByLabelText('Prompt') as HTMLTextAreaElement).disabled).toBe(true);
    expect(shown.changes).toEqual([]);
  });
});

describe('schema column editors', () => {
  const column = (semantic?: string): TemplateDefinitions => ({ target: { label: 'Target', type: { schema_column_name: semantic ? { semantic_type: semantic } : {} } } });
  const columns: TemplateDefinitions = { inputs: { label: 'Inputs', type: { schema_column_name_array: {} } } };

  it('lists the columns of the semantic type asked, each with its type', async () => {
    serveSchema({});
    show(column('continuous'));
    const input = screen.getByLabelText('Target') as HTMLInputElement;
    expect(input.placeholder).toBe('Select column');
    await waitFor(() => expect(plugins.http.requests.some((r) => r.url.startsWith('https://storage.test/'))).toBe(true));
    await userEvent.click(input);
    const options = await screen.findAllByRole('option');
    expect(options.map((option) => option.textContent)).toEqual(['agetype: continuous', 'weighttype: continuous']);
  });

  it('with generation on, drops saved values the schema does not list', async () => {
    serveSchema({});
    const single = show(column(), { stored: { target: 'gone' } });
    await waitFor(() => expect(single.changes).toEqual([{ target: '' }]));
  });

  it.each<[string, unknown, unknown, boolean]>([
    ['keeps the listed columns of a list', ['age', 'gone', 'sex'], ['age', 'sex'], false],
    ['resets a value that is not a list, with a warning', 'age', [], true],
  ])('with generation on, the array form %s', async (_name, stored, reported, warned) => {
    serveSchema({});
    const shown = show(columns, { stored: { inputs: stored } });
    await waitFor(() => expect(shown.changes).toEqual([{ inputs: reported }]));
    expect(logLines().includes("SchemaColumnSelectorField has 'multiple' set to true but 'value' is not an array")).toBe(warned);
  });

  it('with generation off, keeps saved values as options of their own and says why columns are missing', async () => {
    serveSchema({ generationEnabled: false, features: [{ featureName: 'age', dtype: 'int', semanticType: 'continuous' }] });
    const shown = show(columns, { stored: { inputs: ['age', 'legacy'] } });
    expect(
      await screen.findByText(
        'Schema generation is turned off for this dataset, so only the columns required by the datasource are listed. Tasks that need a full schema will generate one when they run. Columns that are missing from the list can still be entered on the dataset, and existing selections are kept.',
      ),
    ).toBeTruthy();
    await userEvent.click(screen.getByLabelText('Inputs'));
    const options = await screen.findAllByRole('option');
    expect(options.map((option) => option.textContent)).toEqual(['agetype: continuous', 'legacysaved; not listed in this schema']);
    expect(shown.changes).toEqual([]);
  });

  it('with generation off and no columns, says none are listed', async () => {
    serveSchema({ generationEnabled: false, features: [] });
    show(column());
    await screen.findByRole('status');
    await userEvent.click(screen.getByLabelText('Target'));
    expect(await screen.findByText('Schema generation is turned off, so no columns are listed for this dataset.')).toBeTruthy();
  });

  it.each<[string, Parameters<typeof serveSchema>]>([
    ['the document cannot be read', [{}, 500]],
    ['the dataset has no schema address', [null]],
  ])('shows the read error when %s', async (_name, args) => {
    serveSchema(...args);
    show(column());
    expect(await screen.findByText('Failed to fetch columns for this dataset. Does the dataset have a schema uploaded?')).toBeTruthy();
  });
});

describe('values an item cannot show', () => {
  const template: TemplateDefinitions = { epochs: { label: 'Epochs', type: 'number', default: 3 }, lr: { label: 'Learning rate', type: 'number', default: 0.1 } };

  it('a schedule made before a new variable shows its default and the new-parameter warning', () => {
    const schedule: RunItem = { kind: 'schedule', schedule: { id: 's1', taskVariables: { epochs: 5 } } };
    show(template, { item: schedule, stored: { epochs: 5 }, editable: false });
    expect((screen.getByLabelText('Learning rate') as HTMLInputElement).value).toBe('0.1');
    expect(screen.getAllByRole('alert').map((alert) => alert.textContent)).toEqual([
      'New parameter (Learning rate). The schedule will still run, but you may want to update the default value.',
    ]);
  });

  it('a finished run without its values shows the notice instead of the editors', () => {
    show(template, { item: { kind: 'run', run: { id: 'r9', status: 'Complete' } }, editable: false });
    expect(step().textContent).toBe("There's an issue displaying the parameters thatwere set for this task");
    expect(screen.queryByLabelText('Epochs')).toBeNull();
  });
});

describe('the filter block', () => {
  const template: TemplateDefinitions = {
    task_filters: { label: 'Filters', type: { task_filters: { filter_types: ['min-file-size', 'max-file-size', 'modality'] } } },
  };
  const fields = filterFieldsFor(template);

  function showBlock(start: DatasetFilter[] = [], disabled = false) {
    const changes: DatasetFilter[][] = [];
    function Harness() {
      const [filters, setFilters] = useState(start);
      return (
        <FilterBlock
          fields={fields}
          filters={filters}
          disabled={disabled}
          onChange={(next) => {
            changes.push(next);
            setFilters(next);
          }}
        />
      );
    }
    render(
      <TestProviders>
        <Harness />
      </TestProviders>,
    );
    return changes;
  }

  it('adds a filter through its panel: Add waits for a storable value, the chip shows it', async () => {
    const changes = showBlock();
    expect(screen.getByText('Some datasets are pre-filtered. Any additional filter further refine the data for this run only.')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Add filter' }));
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Min file size (MB)' }));
    const panel = screen.getByRole('group', { name: 'Min file size (MB)' });
    const add = within(panel).getByRole('button', { name: 'Add' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    const input = within(panel).getByRole('textbox');
    await userEvent.type(input, 'ten');
    expect(within(panel).getByText('Must be a number')).toBeTruthy();
    expect(add.disabled).toBe(true);
    await userEvent.clear(input);
    await userEvent.type(input, '2.5');
    expect(add.disabled).toBe(false);
    await userEvent.click(add);
    expect(changes).toEqual([[{ filter_type: 'min-file-size', value: 2.5 }]]);
    expect(screen.getByText('Min file size (MB): 2.5MB')).toBeTruthy();
    expect(screen.queryByRole('group')).toBeNull();
    // A filter that is set is not offered again.
    await userEvent.click(screen.getByRole('button', { name: 'Add filter' }));
    expect((await screen.findByRole('menuitem', { name: 'Min file size (MB)' })).getAttribute('aria-disabled')).toBe('true');
  });

  it('marks both ends of a clashing range, and removes a filter by its chip', async () => {
    const changes = showBlock([
      { filter_type: 'min-file-size', value: 9 },
      { filter_type: 'max-file-size', value: 2 },
      { filter_type: 'modality', value: 'OCT' },
    ]);
    expect(screen.getByText('Must be less than or equal to "Max" file size')).toBeTruthy();
    expect(screen.getByText('Must be more than or equal to "Min" file size')).toBeTruthy();
    const chip = screen.getByText('Modality: OCT').closest('.MuiChip-root')!;
    fireEvent.click(chip.querySelector('.MuiChip-deleteIcon')!);
    expect(changes).toEqual([[{ filter_type: 'min-file-size', value: 9 }, { filter_type: 'max-file-size', value: 2 }]]);
  });

  it('read-only: chips without remove, Add filter off', () => {
    showBlock([{ filter_type: 'modality', value: 'SLO' }], true);
    expect(screen.getByText('Modality: SLO')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Add filter' }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector('.MuiChip-deleteIcon')).toBeNull();
  });
});

vi.setConfig({ testTimeout: 30_000 });
