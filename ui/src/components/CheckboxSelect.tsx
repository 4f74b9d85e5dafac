// A select of several values with a checkbox per option and an inline label.
import { useId } from 'react';
import { Checkbox, FormControl, InputLabel, ListItemText, MenuItem, Select as MuiSelect } from '@mui/material';

export function CheckboxSelect({
  label,
  options,
  value,
  onChange,
  renderValue,
  displayEmpty = false,
  minWidth = 150,
}: {
  label: string;
  options: readonly { value: string; label: string }[];
  value: string[];
  onChange: (value: string[]) => void;
  renderValue: (selected: string[]) => string;
  displayEmpty?: boolean;
  minWidth?: number;
}) {
  const id = useId();
  return (
    <FormControl size="small" sx={{ minWidth }}>
      <InputLabel id={id}>{label}</InputLabel>
      <MuiSelect
        labelId={id}
        label={label}
        multiple
        displayEmpty={displayEmpty}
        value={value}
        onChange={(event) => onChange(typeof event.target.value === 'string' ? event.target.value.split(',') : event.target.value)}
        renderValue={renderValue}
      >
        {options.map((option) => (
          <MenuItem key={option.value} value={option.value}>
            <Checkbox checked={value.includes(option.value)} size="small" />
            <ListItemText primary={option.label} />
          </MenuItem>
        ))}
      </MuiSelect>
    </FormControl>
  );
}
