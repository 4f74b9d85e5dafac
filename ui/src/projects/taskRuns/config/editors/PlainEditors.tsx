// The editors of the plain variable types: text (a 5-row area for the prompt), a select of the
// enum's values, number, checkbox, and a free-text chip list. Each input is labelled by the
// variable's label.
import { useId, useState, type ReactNode } from 'react';
import { Autocomplete, Box, Checkbox, Chip, FormControlLabel, MenuItem, TextField as MuiTextField, Typography } from '@mui/material';
import { LabelTooltip } from '../../../../components/Text';
import { TextField } from '../../../../components/TextField';
import type { TemplateVariableDefinition } from '../../../../tasks/templateVariables';
import { matchesPattern } from '../values';
import { readNumberText } from './kinds';

export interface EditorProps {
  label: string;
  variable: TemplateVariableDefinition;
  value: unknown;
  onChange(value: unknown): void;
  disabled: boolean;
}

export const PROMPT_PATTERN_ERROR = 'Please add {context} to text';
export const PATTERN_ERROR = 'Field is required';
export const UNSUPPORTED_ARRAY = '⚠️ This configuration field should have been set at the project level, is not supported here';

const defaultText = (variable: TemplateVariableDefinition) =>
  variable.default === undefined || variable.default === null ? undefined : typeof variable.default === 'string' ? variable.default : JSON.stringify(variable.default);

/** A label above an input, with the variable's tooltip. */
export function EditorLabel({ htmlFor, id, tooltip, children }: { htmlFor?: string; id?: string; tooltip?: ReactNode; children: ReactNode }) {
  return (
    <Typography component="label" id={id} htmlFor={htmlFor} variant="body2" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5, mb: 0.5, fontWeight: 500 }}>
      {children}
      <LabelTooltip tooltip={tooltip} />
    </Typography>
  );
}

export function TextEditor({ label, variable, value, onChange, disabled, prompt }: EditorProps & { prompt: boolean }) {
  const text = typeof value === 'string' ? value : '';
  const mismatch = text !== '' && !matchesPattern(variable.pattern, text);
  return (
    <TextField
      label={label}
      labelTooltip={variable.tooltip}
      value={text}
      onChange={onChange}
      multiline={prompt}
      minRows={prompt ? 5 : undefined}
      placeholder={prompt ? 'Enter Prompt' : defaultText(variable)}
      error={mismatch ? (prompt ? PROMPT_PATTERN_ERROR : PATTERN_ERROR) : undefined}
      disabled={disabled}
    />
  );
}

export function EnumEditor({ label, variable, value, onChange, disabled }: EditorProps) {
  const labelId = useId();
  const options = Array.isArray(variable.enum) ? (variable.enum as unknown[]) : [];
  const index = options.findIndex((option) => option === value);
  const placeholder = defaultText(variable) ?? 'Select an option';
  return (
    <Box>
      <EditorLabel id={labelId} tooltip={variable.tooltip}>
        {label}
      </EditorLabel>
      <MuiTextField
        select
        size="small"
        fullWidth
        disabled={disabled}
        value={index < 0 ? '' : String(index)}
        onChange={(event) => onChange(options[Number(event.target.value)])}
        slotProps={{
          select: {
            labelId,
            displayEmpty: true,
            renderValue: (selected) => (selected === '' ? <Typography color="text.secondary">{placeholder}</Typography> : String(options[Number(selected)])),
          },
        }}
      >
        {options.map((option, position) => (
          <MenuItem key={String(position)} value={String(position)}>
            {String(option)}
          </MenuItem>
        ))}
      </MuiTextField>
    </Box>
  );
}

const numberText = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? String(value) : '');

/** Digits with an optional fraction and sign; anything else shows its error and reports no number. */
export function NumberEditor({ label, variable, value, onChange, disabled }: EditorProps) {
  const [text, setText] = useState(() => numberText(value));
  const [seen, setSeen] = useState(value);
  // A value from outside (another item's) replaces the text unless the text already holds it.
  if (!Object.is(seen, value)) {
    setSeen(value);
    if (readNumberText(text).value !== value) setText(numberText(value));
  }
  const { error } = readNumberText(text);
  return (
    <TextField
      label={label}
      labelTooltip={variable.tooltip}
      value={text}
      placeholder={`Enter ${label}`}
      error={error}
      disabled={disabled}
      onChange={(next) => {
        setText(next);
        const read = readNumberText(next);
        setSeen(read.value);
        onChange(read.value);
      }}
    />
  );
}

export function BooleanEditor({ label, variable, value, onChange, disabled }: EditorProps) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center' }}>
      <FormControlLabel control={<Checkbox checked={value === true} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />} label={label} />
      <LabelTooltip tooltip={variable.tooltip} />
    </Box>
  );
}

const chipTexts = (value: unknown): string[] => (Array.isArray(value) ? value.map((entry) => (typeof entry === 'string' ? entry : JSON.stringify(entry))) : []);

/** A free-text chip list: Enter adds the typed text. Lists of lists or objects are shown disabled. */
export function ArrayEditor({ label, variable, value, onChange, disabled, unsupported }: EditorProps & { unsupported: boolean }) {
  const id = useId();
  const off = disabled || unsupported;
  const placeholder = unsupported ? UNSUPPORTED_ARRAY : off ? undefined : `Press enter to add ${label}`;
  return (
    <Box>
      <EditorLabel htmlFor={id} tooltip={variable.tooltip}>
        {label}
      </EditorLabel>
      <Autocomplete<string, true, false, true>
        id={id}
        multiple
        freeSolo
        disabled={off}
        options={[]}
        value={unsupported ? [] : chipTexts(value)}
        onChange={(_, next) => onChange(next)}
        renderValue={(values, getItemProps) => values.map((entry, index) => <Chip size="small" label={entry} {...getItemProps({ index })} key={`${entry}-${index}`} />)}
        renderInput={(params) => <MuiTextField {...params} size="small" placeholder={placeholder} />}
      />
    </Box>
  );
}
