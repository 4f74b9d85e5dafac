// A schema column variable (one column, or several for the array form): the columns of the first
// selected dataset's schema, of the variable's semantic type when it names one.
import { useEffect, useId, useMemo, type HTMLAttributes, type Key } from 'react';
import { Autocomplete, Box, TextField as MuiTextField, Typography, type AutocompleteRenderInputParams } from '@mui/material';
import { Alert } from '../../../../components/Alert';
import { SCHEMA_STATUS_TEXTS } from '../../../../datasets/datasetPage';
import { isPlainObject } from '../../../../tasks/taskDefinition';
import { logger } from '../../../../telemetry/logger';
import type { ShownDataset } from '../../RunConfiguration';
import { EditorLabel, type EditorProps } from './PlainEditors';
import { columnOptions, reconcileSavedValue, savedColumns } from './schemaColumns';
import { useDatasetSchema } from './useDatasetSchema';

export const COLUMNS_READ_FAILED = 'Failed to fetch columns for this dataset. Does the dataset have a schema uploaded?';
export const GENERATION_OFF_NOTE = `${SCHEMA_STATUS_TEXTS.generationOff.tooltip} Columns that are missing from the list can still be entered on the dataset, and existing selections are kept.`;
export const GENERATION_OFF_EMPTY = 'Schema generation is turned off, so no columns are listed for this dataset.';

function semanticTypeOf(type: unknown): string | undefined {
  if (!isPlainObject(type)) return undefined;
  const spec = type.schema_column_name ?? type.schema_column_name_array;
  return isPlainObject(spec) && typeof spec.semantic_type === 'string' && spec.semantic_type !== '' ? spec.semantic_type : undefined;
}

export function SchemaColumnEditor({ label, variable, value, onChange, disabled, multiple, dataset }: EditorProps & { multiple: boolean; dataset?: ShownDataset }) {
  const id = useId();
  const schema = useDatasetSchema(dataset?.ownerUsername, dataset?.name);
  const semanticType = semanticTypeOf(variable.type);
  const saved = savedColumns(value);
  const savedKey = saved.join('\u0000');
  const options = useMemo(
    () => columnOptions(schema.table, semanticType, saved, schema.generationOff),
    // `saved` is read through its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [schema.table, semanticType, savedKey, schema.generationOff],
  );

  // With the schema known (and generation on), saved values it does not list are dropped.
  const settle = !disabled && schema.known && !schema.generationOff;
  useEffect(() => {
    if (!settle) return;
    const outcome = reconcileSavedValue(value, multiple, options);
    if (outcome.kind === 'keep') return;
    if (outcome.warning) logger.warn(outcome.warning);
    onChange(outcome.value);
  }, [settle, value, multiple, options, onChange]);

  const descriptions = new Map(options.map((option) => [option.value, option.description]));
  const choices = [...options.map((option) => option.value), ...saved.filter((name) => !descriptions.has(name))];
  const renderOption = (props: HTMLAttributes<HTMLLIElement> & { key: Key }, name: string) => {
    const { key, ...rest } = props;
    return (
      <li {...rest} key={key}>
        <Box>
          <Typography variant="body2">{name}</Typography>
          {descriptions.get(name) && (
            <Typography variant="caption" color="text.secondary">
              {descriptions.get(name)}
            </Typography>
          )}
        </Box>
      </li>
    );
  };
  const input = (params: AutocompleteRenderInputParams) => (
    <MuiTextField {...params} size="small" placeholder={saved.length === 0 ? 'Select column' : undefined} error={schema.failed} helperText={schema.failed ? COLUMNS_READ_FAILED : undefined} />
  );
  const common = {
    id,
    disabled,
    options: choices,
    loading: schema.loading,
    noOptionsText: schema.generationOff ? GENERATION_OFF_EMPTY : undefined,
    renderOption,
    renderInput: input,
  };
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      {schema.generationOff && <Alert variant="info">{GENERATION_OFF_NOTE}</Alert>}
      <Box>
        <EditorLabel htmlFor={id} tooltip={variable.tooltip}>
          {label}
        </EditorLabel>
        {multiple ? (
          <Autocomplete<string, true, false, false> {...common} multiple value={saved} onChange={(_, next) => onChange(next)} />
        ) : (
          <Autocomplete<string, false, false, false> {...common} value={saved[0] ?? null} onChange={(_, next) => onChange(next ?? '')} />
        )}
      </Box>
    </Box>
  );
}
