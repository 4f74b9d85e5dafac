// Text fields: label with tooltip, error text, password with a visibility toggle, number checks,
// a character limit, multiline.
import { useId, useState, type ChangeEvent, type ReactNode } from 'react';
import { Box, IconButton, InputAdornment, TextField as MuiTextField, Typography } from '@mui/material';
import { LabelTooltip } from './Text';
import Visibility from '@mui/icons-material/Visibility';
import VisibilityOff from '@mui/icons-material/VisibilityOff';

export interface TextFieldProps {
  label?: ReactNode;
  labelTooltip?: ReactNode;
  value: string;
  onChange?: (value: string) => void;
  onChangeEvent?: (event: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => void;
  onBlur?: () => void;
  error?: ReactNode;
  type?: 'text' | 'password' | 'number' | 'email' | 'url';
  min?: number;
  minMessage?: string;
  maxCharacterLength?: number;
  multiline?: boolean;
  minRows?: number;
  maxRows?: number;
  placeholder?: string;
  disabled?: boolean;
  required?: boolean;
  name?: string;
  autoFocus?: boolean;
  fullWidth?: boolean;
}

/** The check of a number field's text: "" when fine. */
export function numberProblem(text: string, min?: number, minMessage?: string): string {
  if (text.trim() === '') return '';
  const value = Number(text);
  if (!Number.isFinite(value)) return 'Please enter a valid number';
  if (min !== undefined && value < min) return minMessage ?? `Value must be greater than or equal to ${min}`;
  return '';
}

export function TextField({
  label,
  labelTooltip,
  value,
  onChange,
  onChangeEvent,
  onBlur,
  error,
  type = 'text',
  min,
  minMessage,
  maxCharacterLength,
  multiline,
  minRows,
  maxRows,
  placeholder,
  disabled,
  required,
  name,
  autoFocus,
  fullWidth = true,
}: TextFieldProps) {
  const id = useId();
  const [visible, setVisible] = useState(false);
  const password = type === 'password';
  const check = type === 'number' ? numberProblem(value, min, minMessage) : '';
  const atLimit = maxCharacterLength !== undefined && value.length >= maxCharacterLength;
  const shownError = error || check || (atLimit ? `Max character length is ${maxCharacterLength}` : '');
  return (
    <Box>
      {label && (
        <Typography component="label" htmlFor={id} variant="body2" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5, mb: 0.5, fontWeight: 500 }}>
          {label}
          <LabelTooltip tooltip={labelTooltip} />
        </Typography>
      )}
      <MuiTextField
        id={id}
        name={name}
        value={value}
        size="small"
        fullWidth={fullWidth}
        autoFocus={autoFocus}
        disabled={disabled}
        required={required}
        placeholder={placeholder}
        multiline={multiline}
        minRows={minRows}
        maxRows={maxRows}
        type={password && !visible ? 'password' : type === 'number' ? 'text' : password ? 'text' : type}
        error={!!(error || check)}
        helperText={shownError || undefined}
        onBlur={onBlur}
        onChange={(event) => {
          const next = maxCharacterLength !== undefined ? event.target.value.slice(0, maxCharacterLength) : event.target.value;
          onChangeEvent?.(event);
          onChange?.(next);
        }}
        slotProps={{
          htmlInput: {
            ...(type === 'number' ? { inputMode: 'decimal' } : {}),
            ...(password ? { spellCheck: false, autoCorrect: 'off', autoCapitalize: 'off', autoComplete: 'off' } : {}),
          },
          input: password
            ? {
                endAdornment: (
                  <InputAdornment position="end">
                    <IconButton aria-label={visible ? 'Hide password' : 'Show password'} onClick={() => setVisible((v) => !v)} edge="end" size="small">
                      {visible ? <VisibilityOff fontSize="small" /> : <Visibility fontSize="small" />}
                    </IconButton>
                  </InputAdornment>
                ),
              }
            : undefined,
        }}
      />
    </Box>
  );
}
