// The editor of one parameter's default: text, number, True/False/Not set, or a list of texts.
import { useState } from 'react';
import { Autocomplete, Chip, MenuItem, TextField as MuiTextField } from '@mui/material';
import { numberProblem } from '../../components/TextField';
import { numberFromText, type ParameterRow, type ParameterValue } from './taskParameters';

const NOT_SET = '';

export function ParameterEditor({ row, onChange, onValidityChange }: { row: ParameterRow; onChange: (value: ParameterValue) => void; onValidityChange?: (valid: boolean) => void }) {
  const label = `Default value of ${row.parameter}`;
  switch (row.type) {
    case 'string':
      return (
        <MuiTextField
          size="small"
          fullWidth
          value={typeof row.value === 'string' ? row.value : ''}
          onChange={(event) => onChange(event.target.value === '' ? undefined : event.target.value)}
          slotProps={{ htmlInput: { 'aria-label': label } }}
        />
      );
    case 'number':
      return <NumberEditor row={row} label={label} onChange={onChange} onValidityChange={onValidityChange} />;
    case 'boolean':
      return (
        <MuiTextField
          select
          size="small"
          fullWidth
          value={row.value === true ? 'true' : row.value === false ? 'false' : NOT_SET}
          onChange={(event) => onChange(event.target.value === 'true' ? true : event.target.value === 'false' ? false : undefined)}
          slotProps={{ htmlInput: { 'aria-label': label }, select: { displayEmpty: true } }}
        >
          {row.optional && <MenuItem value={NOT_SET}>Not set</MenuItem>}
          <MenuItem value="true">True</MenuItem>
          <MenuItem value="false">False</MenuItem>
        </MuiTextField>
      );
    case 'array':
      return (
        <Autocomplete<string, true, false, true>
          multiple
          freeSolo
          options={[]}
          value={Array.isArray(row.value) ? row.value.map((item) => (typeof item === 'string' ? item : JSON.stringify(item))) : []}
          onChange={(_, next) => onChange(next)}
          renderValue={(values, getItemProps) => values.map((value, index) => <Chip size="small" label={value} {...getItemProps({ index })} key={`${value}-${index}`} />)}
          renderInput={(params) => <MuiTextField {...params} size="small" placeholder={`Press enter to add ${row.parameter}`} slotProps={{ ...params.slotProps, htmlInput: { ...params.slotProps.htmlInput, 'aria-label': label } }} />}
        />
      );
  }
}

function NumberEditor({ row, label, onChange, onValidityChange }: { row: ParameterRow; label: string; onChange: (value: ParameterValue) => void; onValidityChange?: (valid: boolean) => void }) {
  const [text, setText] = useState(typeof row.value === 'number' ? String(row.value) : '');
  const problem = numberProblem(text);
  return (
    <MuiTextField
      size="small"
      fullWidth
      value={text}
      error={problem !== ''}
      helperText={problem || undefined}
      slotProps={{ htmlInput: { 'aria-label': label, inputMode: 'decimal' } }}
      onChange={(event) => {
        const next = event.target.value;
        setText(next);
        const value = numberFromText(next);
        const valid = next.trim() === '' || value !== undefined;
        onValidityChange?.(valid);
        if (valid) onChange(value);
      }}
    />
  );
}
