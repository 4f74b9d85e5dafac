// Filters as chips: "Filters" "(optional)", a chip per filter set (its error under it, the chip
// marked), and "Add filter" with a small panel holding the chosen field's input, "Cancel" and
// "Add". The connection form and a task run's filters both show their filters through it.
import { useState } from 'react';
import { Box, Chip as MuiChip, FormHelperText, Menu, MenuItem, Typography } from '@mui/material';
import { Button } from '../../components/Button';
import type { FieldDefinition } from '../fields';
import { FieldInput, type OpenDialogHandler } from './FieldInput';
import { hasValue } from './engine';

export interface ShownFilterChip {
  id: string;
  label: string;
  value: string;
  error?: string;
}

export interface FilterChooserProps {
  fields: readonly FieldDefinition[];
  chips: readonly ShownFilterChip[];
  description?: string;
  disabled?: boolean;
  /** A field already set is not offered again. */
  isSet(field: FieldDefinition): boolean;
  onRemove(chipId: string): void;
  onAdd(field: FieldDefinition, input: unknown): void;
  /** The message of a value typed in the panel. */
  checkInput?(field: FieldDefinition, input: unknown): string | undefined;
  /** Whether the panel's value may be added (default: it is not empty). */
  canAdd?(field: FieldDefinition, input: unknown): boolean;
  useHostPathTextInput?: boolean;
  openDialogHandler?: OpenDialogHandler;
}

export const filterFieldName = (field: FieldDefinition) => field.previewProps?.label ?? field.label ?? field.id;

export function FilterChooser({ fields, chips, description, disabled, isSet, onRemove, onAdd, checkInput, canAdd, useHostPathTextInput, openDialogHandler }: FilterChooserProps) {
  const [menu, setMenu] = useState<HTMLElement | null>(null);
  const [adding, setAdding] = useState<FieldDefinition | undefined>();
  const [draft, setDraft] = useState<unknown>(undefined);
  const addable = adding ? (canAdd ? canAdd(adding, draft) : hasValue(draft)) : false;
  return (
    <Box component="section" aria-label="Filters" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Typography variant="subtitle2">
        Filters{' '}
        <Typography component="span" variant="body2" color="text.secondary">
          (optional)
        </Typography>
      </Typography>
      {description && (
        <Typography variant="body2" color="text.secondary">
          {description}
        </Typography>
      )}
      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1 }}>
        {chips.map((chip) => (
          <Box key={chip.id}>
            <MuiChip
              label={`${chip.label}: ${chip.value}`}
              color={chip.error ? 'error' : 'default'}
              variant={chip.error ? 'outlined' : 'filled'}
              aria-invalid={chip.error ? true : undefined}
              onDelete={disabled ? undefined : () => onRemove(chip.id)}
            />
            {chip.error && <FormHelperText error>{chip.error}</FormHelperText>}
          </Box>
        ))}
      </Box>
      <Box>
        <Button variant="outlined" size="sm" disabled={disabled} aria-haspopup="menu" onClick={(event) => setMenu(event.currentTarget)}>
          Add filter
        </Button>
        <Menu open={!!menu} anchorEl={menu} onClose={() => setMenu(null)}>
          {fields.map((field) => (
            <MenuItem
              key={field.id}
              disabled={isSet(field)}
              onClick={() => {
                setMenu(null);
                setAdding(field);
                setDraft(undefined);
              }}
            >
              {filterFieldName(field)}
            </MenuItem>
          ))}
        </Menu>
      </Box>
      {adding && !disabled && (
        <Box role="group" aria-label={filterFieldName(adding)} sx={{ p: 2, border: 1, borderColor: 'divider', borderRadius: 1, display: 'flex', flexDirection: 'column', gap: 1 }}>
          <FieldInput field={adding} value={draft} onChange={setDraft} error={checkInput?.(adding, draft)} useHostPathTextInput={useHostPathTextInput} openDialogHandler={openDialogHandler} />
          <Box sx={{ display: 'flex', gap: 1, justifyContent: 'flex-end' }}>
            <Button variant="text" onClick={() => setAdding(undefined)}>
              Cancel
            </Button>
            <Button
              disabled={!addable}
              onClick={() => {
                onAdd(adding, draft);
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
