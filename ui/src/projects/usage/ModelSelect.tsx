// The model whose usage the tab shows.
import { Box, MenuItem, TextField } from '@mui/material';
import { Tag } from '../../components/Labels';
import type { ModelUsed } from '../useProject';
import { modelValue } from './usage';

export interface ModelOption {
  value: string;
  name: string;
  version: string;
}

/** One option per model used that names its owner, name and version. */
export function modelOptions(models: readonly ModelUsed[]): ModelOption[] {
  const options: ModelOption[] = [];
  for (const model of models) {
    if (!model.ownerName || !model.name || model.version === undefined || model.version === '') continue;
    const value = modelValue(model.ownerName, model.name, model.version);
    if (!options.some((option) => option.value === value)) options.push({ value, name: model.name, version: String(model.version) });
  }
  return options;
}

function OptionLabel({ option }: { option: ModelOption }) {
  return (
    <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: 1 }}>
      {option.name}
      <Tag content={`v${option.version}`} variant="white" />
    </Box>
  );
}

export function ModelSelect({ options, value, onChange, isLoading }: { options: ModelOption[]; value: string | undefined; onChange: (value: string) => void; isLoading: boolean }) {
  const none = !isLoading && options.length === 0;
  return (
    <TextField
      select
      size="small"
      label="Model"
      value={value ?? ''}
      disabled={none}
      onChange={(event) => onChange(event.target.value)}
      data-testid="model-select"
      sx={{ minWidth: 280 }}
      slotProps={{
        select: {
          displayEmpty: true,
          renderValue: (chosen) => {
            const option = options.find((o) => o.value === chosen);
            return option ? <OptionLabel option={option} /> : <Box component="span" sx={{ color: 'text.secondary' }}>{none ? 'No models available' : 'Select model'}</Box>;
          },
        },
        inputLabel: { shrink: true },
      }}
    >
      {options.map((option) => (
        <MenuItem key={option.value} value={option.value}>
          <OptionLabel option={option} />
        </MenuItem>
      ))}
    </TextField>
  );
}
