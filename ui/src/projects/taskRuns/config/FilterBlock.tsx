// The run's dataset filters: a chip per filter set (marked when its value fails its field's rule),
// and "Add filter" with a small panel holding the chosen field's input.
import { useState } from 'react';
import { Box, Chip as MuiChip, FormHelperText, Menu, MenuItem, Typography } from '@mui/material';
import { Button } from '../../../components/Button';
import { DatePickers } from '../../../components/DatePickers';
import type { FieldDefinition } from '../../../datasets/fields';
import { FieldInput } from '../../../datasets/wizard/FieldInput';
import type { DatasetFilter } from '../../../tasks/taskDefinition';
import { effectValue, filterChips, inputProblem, valueOfField, withFilter, withoutFilter } from './filters';

export const FILTERS_DESCRIPTION = 'Some datasets are pre-filtered. Any additional filter further refine the data for this run only.';

export interface FilterBlockProps {
  fields: readonly FieldDefinition[];
  filters: readonly DatasetFilter[];
  onChange(filters: DatasetFilter[]): void;
  disabled: boolean;
}

const fieldName = (field: FieldDefinition) => field.previewProps?.label ?? field.label ?? field.id;

export function FilterBlock({ fields, filters, onChange, disabled }: FilterBlockProps) {
  const chips = filterChips(fields, filters);
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const [adding, setAdding] = useState<FieldDefinition | undefined>();
  const [input, setInput] = useState<unknown>(undefined);
  const problem = adding ? inputProblem(fields, adding, input, filters) : undefined;
  const value = adding ? effectValue(adding, input) : undefined;
  // A value the field cannot store is refused rather than dropped; a clash with the other end is marked on its chips.
  const addable = value !== undefined && !adding?.checkValue?.(input);

  return (
    <Box component="section" aria-label="Filters" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }} data-testid="run-config-filters">
      <Typography variant="subtitle2">
        Filters{' '}
        <Typography component="span" variant="body2" color="text.secondary">
          (optional)
        </Typography>
      </Typography>
      <Typography variant="body2" color="text.secondary">
        {FILTERS_DESCRIPTION}
      </Typography>
      {chips.length > 0 && (
        <Box role="list" aria-label="Filters set" sx={{ display: 'flex', flexWrap: 'wrap', gap: 1 }}>
          {chips.map((chip) => (
            <Box role="listitem" key={chip.id}>
              <MuiChip
                label={`${chip.label}: ${chip.value}`}
                color={chip.error ? 'error' : 'default'}
                variant={chip.error ? 'outlined' : 'filled'}
                aria-invalid={chip.error ? true : undefined}
                onDelete={disabled ? undefined : () => onChange(withoutFilter(filters, chip.id))}
              />
              {chip.error && <FormHelperText error>{chip.error}</FormHelperText>}
            </Box>
          ))}
        </Box>
      )}
      {!disabled && (
        <Box>
          <Button variant="outlined" size="sm" aria-haspopup="menu" onClick={(event) => setMenu(event.currentTarget)}>
            Add filter
          </Button>
          <Menu open={!!menu} anchorEl={menu} onClose={() => setMenu(null)}>
            {fields.map((field) => (
              <MenuItem
                key={field.id}
                disabled={valueOfField(filters, field) !== undefined}
                onClick={() => {
                  setMenu(null);
                  setAdding(field);
                  setInput(undefined);
                }}
              >
                {fieldName(field)}
              </MenuItem>
            ))}
          </Menu>
        </Box>
      )}
      {adding && !disabled && (
        <Box role="group" aria-label={fieldName(adding)} sx={{ p: 2, border: 1, borderColor: 'divider', borderRadius: 1, display: 'flex', flexDirection: 'column', gap: 1, maxWidth: 360 }}>
          <DatePickers>
            <FieldInput field={{ ...adding, label: fieldName(adding) }} value={input} onChange={setInput} error={problem} />
          </DatePickers>
          <Box sx={{ display: 'flex', gap: 1, justifyContent: 'flex-end' }}>
            <Button variant="text" onClick={() => setAdding(undefined)}>
              Cancel
            </Button>
            <Button
              disabled={!addable}
              onClick={() => {
                onChange(withFilter(filters, adding, value));
                setAdding(undefined);
              }}
            >
              Add
            </Button>
          </Box>
        </Box>
      )}
    </Box>
  );
}
