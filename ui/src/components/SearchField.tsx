// A list page's search field: it shows what is typed at once and reports the text 250 ms after
// the last keystroke.
import { useState } from 'react';
import { TextField as MuiTextField } from '@mui/material';
import { useDebounced } from './Select';

export interface SearchFieldProps {
  /** The field's accessible name ("Search projects"). */
  label: string;
  onSearch: (text: string) => void;
  width?: number;
  testId?: string;
}

export function SearchField({ label, onSearch, width = 280, testId }: SearchFieldProps) {
  const [text, setText] = useState('');
  const report = useDebounced(onSearch);
  return (
    <MuiTextField
      size="small"
      placeholder="Search"
      value={text}
      onChange={(event) => {
        setText(event.target.value);
        report(event.target.value);
      }}
      slotProps={{ htmlInput: { 'aria-label': label, type: 'search', ...(testId ? { 'data-testid': testId } : {}) } }}
      sx={{ width }}
    />
  );
}
