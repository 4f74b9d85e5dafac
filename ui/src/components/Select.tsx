// Selects: single or multiple, searchable (the search text reported 250 ms after the last key),
// loading and empty texts, metadata slots around each option.
import { useEffect, useRef, type ReactNode } from 'react';
import { Autocomplete, Box, TextField as MuiTextField } from '@mui/material';

export interface Option<V extends string | number = string> {
  value: V;
  label: string;
  before?: ReactNode;
  after?: ReactNode;
}

export const SEARCH_DEBOUNCE_MS = 250;

/** Calls `report` with the latest text once `delay` ms have passed without a new one. */
export function useDebounced<T>(report: ((value: T) => void) | undefined, delay = SEARCH_DEBOUNCE_MS) {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const latest = useRef(report);
  useEffect(() => {
    latest.current = report;
  });
  useEffect(() => () => clearTimeout(timer.current), []);
  return (value: T) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => latest.current?.(value), delay);
  };
}

interface Common<V extends string | number> {
  label: string;
  options: Option<V>[];
  isLoading?: boolean;
  onSearch?: (text: string) => void;
  disabled?: boolean;
  placeholder?: string;
}

export function Select<V extends string | number>(
  props: Common<V> & ({ multiple?: false; value: V | null; onChange: (value: V | null) => void } | { multiple: true; value: V[]; onChange: (value: V[]) => void }),
) {
  const { label, options, isLoading, onSearch, disabled, placeholder } = props;
  const search = useDebounced(onSearch);
  const byValue = (v: V) => options.find((o) => o.value === v) ?? null;
  const common = {
    options,
    disabled,
    loading: isLoading,
    loadingText: 'Loading options ...',
    noOptionsText: 'No options found',
    getOptionLabel: (o: Option<V>) => o.label,
    isOptionEqualToValue: (a: Option<V>, b: Option<V>) => a.value === b.value,
    onInputChange: (_: unknown, text: string, reason: string) => {
      if (reason === 'input') search(text);
    },
    filterOptions: onSearch ? (o: Option<V>[]) => o : undefined,
    renderOption: (attrs: React.HTMLAttributes<HTMLLIElement> & { key: React.Key }, o: Option<V>) => {
      const { key, ...rest } = attrs;
      return (
        <Box component="li" key={key} {...rest} sx={{ display: 'flex', gap: 1 }}>
          {o.before}
          {o.label}
          {o.after}
        </Box>
      );
    },
    renderInput: (params: object) => <MuiTextField {...params} label={label} placeholder={placeholder} size="small" />,
  };
  if (props.multiple) {
    const { value, onChange } = props;
    return <Autocomplete<Option<V>, true> multiple {...common} value={value.map(byValue).filter((o): o is Option<V> => o !== null)} onChange={(_, next: Option<V>[]) => onChange(next.map((o) => o.value))} />;
  }
  const { value, onChange } = props;
  return <Autocomplete<Option<V>, false> {...common} value={value === null ? null : byValue(value)} onChange={(_, next: Option<V> | null) => onChange(next ? next.value : null)} />;
}
