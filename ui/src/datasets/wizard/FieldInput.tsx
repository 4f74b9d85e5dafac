// One input of a data source form, as its definition asks: text, password, select, path (picked
// through the open dialog, or typed for another host), date or switch, with its label,
// description and error.
import { useId, useState, type ReactNode } from 'react';
import { Box, FormHelperText, IconButton, InputAdornment, MenuItem, TextField as MuiTextField, Tooltip, Typography } from '@mui/material';
import { DatePicker } from '@mui/x-date-pickers/DatePicker';
import Clear from '@mui/icons-material/Clear';
import FolderOpen from '@mui/icons-material/FolderOpen';
import { Switch } from '../../components/Misc';
import { LabelTooltip } from '../../components/Text';
import { TextField } from '../../components/TextField';
import { logger, errorText } from '../../telemetry/logger';
import { dateValueToDate } from '../dates';
import { FOLDER_STRUCTURE_HELP, type FieldDefinition } from '../fields';
import { dialogOptionsFor, pathFromDialog } from './engine';
import type { OpenDialogOptions } from '../../plugins/dialog';

export const OPENING_DIALOG = 'Opening file dialog ...';

export type OpenDialogHandler = (options: OpenDialogOptions) => Promise<unknown>;

export interface FieldInputProps {
  field: FieldDefinition;
  value: unknown;
  onChange(value: unknown): void;
  error?: string;
  disabled?: boolean;
  useHostPathTextInput?: boolean;
  openDialogHandler?: OpenDialogHandler;
  /** Texts that replace the definition's (the training switch of the wizard). */
  overrides?: { label?: string; subLabel?: string; heading?: string; tooltip?: string };
}

/** What the folder-structure switch's tooltip explains. */
function FolderStructureHelp() {
  const help = FOLDER_STRUCTURE_HELP;
  const { pattern } = help;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5 }}>
      <strong>{help.title}</strong>
      <span>{help.intro}</span>
      <code>
        {pattern.before}
        <strong>{pattern.label}</strong>
        {pattern.middle}
        <strong>{pattern.split}</strong>
        {pattern.after}
      </code>
      <span>{help.depth}</span>
    </Box>
  );
}

function Label({ htmlFor, children, tooltip }: { htmlFor?: string; children?: ReactNode; tooltip?: ReactNode }) {
  if (!children) return null;
  return (
    <Typography component="label" htmlFor={htmlFor} variant="body2" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5, mb: 0.5, fontWeight: 500 }}>
      {children}
      <LabelTooltip tooltip={tooltip} />
    </Typography>
  );
}

const textOf = (value: unknown) => (value === undefined || value === null ? '' : String(value));

function PathInput({ field, value, onChange, error, disabled, openDialogHandler }: FieldInputProps) {
  const id = useId();
  const [opening, setOpening] = useState(false);
  const text = textOf(value);
  const choose = async () => {
    if (disabled || opening || !openDialogHandler) return;
    setOpening(true);
    let chosen: string;
    try {
      chosen = pathFromDialog(await openDialogHandler(dialogOptionsFor(field)));
    } catch (failure) {
      logger.error(`Error opening dialog: ${errorText(failure)}`);
      chosen = '';
    } finally {
      setOpening(false);
    }
    onChange(chosen);
  };
  return (
    <Box>
      <Label htmlFor={id} tooltip={field.componentProps?.tooltip}>
        {field.label}
      </Label>
      <MuiTextField
        id={id}
        size="small"
        fullWidth
        value={text}
        disabled={disabled}
        error={!!error}
        helperText={error || undefined}
        placeholder={opening ? OPENING_DIALOG : field.componentProps?.placeholder}
        onClick={() => void choose()}
        onKeyDown={(event) => {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            void choose();
          }
        }}
        slotProps={{
          htmlInput: { readOnly: true, 'data-testid': field.componentProps?.testId ?? `${field.id}-input` },
          input: {
            endAdornment: (
              <InputAdornment position="end">
                {text && !disabled && (
                  <IconButton
                    aria-label="Clear"
                    size="small"
                    onClick={(event) => {
                      event.stopPropagation();
                      onChange('');
                    }}
                  >
                    <Clear fontSize="small" />
                  </IconButton>
                )}
                <IconButton aria-label={field.fileSelectProps?.directory ? 'Choose folder' : 'Choose file'} size="small" disabled={disabled} onClick={(event) => {
                  event.stopPropagation();
                  void choose();
                }}>
                  <FolderOpen fontSize="small" />
                </IconButton>
              </InputAdornment>
            ),
          },
        }}
      />
    </Box>
  );
}

function SelectInput({ field, value, onChange, error, disabled }: FieldInputProps) {
  const id = useId();
  const options = field.componentProps?.options ?? [];
  return (
    <Box>
      <Label htmlFor={id} tooltip={field.componentProps?.tooltip}>
        {field.label}
      </Label>
      <MuiTextField
        id={id}
        select
        size="small"
        fullWidth
        value={textOf(value)}
        disabled={disabled}
        error={!!error}
        helperText={error || undefined}
        onChange={(event) => onChange(event.target.value)}
        slotProps={{
          select: {
            displayEmpty: true,
            renderValue: (selected) => (selected ? String(selected) : <Typography color="text.secondary">{field.componentProps?.placeholder ?? ''}</Typography>),
          },
        }}
      >
        {options.map((option) => (
          <MenuItem key={option.value} value={option.value}>
            {option.description ? (
              <Tooltip title={option.description} placement="right">
                <span>{option.label}</span>
              </Tooltip>
            ) : (
              option.label
            )}
          </MenuItem>
        ))}
      </MuiTextField>
    </Box>
  );
}

function DateInput({ field, value, onChange, error, disabled }: FieldInputProps) {
  const props = field.componentProps ?? {};
  return (
    <Box>
      <Label>{field.label}</Label>
      <DatePicker
        label={props.inlineLabel}
        value={value instanceof Date ? value : null}
        onChange={(date) => onChange(date ?? undefined)}
        format={props.dateFormat ?? 'd MMM yyyy'}
        disabled={disabled}
        disableFuture={props.disableFuture}
        openTo={props.openTo}
        referenceDate={props.referenceDate ? dateValueToDate(props.referenceDate) : undefined}
        slotProps={{ textField: { size: 'small', fullWidth: true, error: !!error, helperText: error || undefined } }}
      />
    </Box>
  );
}

export function FieldInput(props: FieldInputProps) {
  const { field, value, onChange, error, disabled, useHostPathTextInput, overrides } = props;
  const component = field.component;
  let input: ReactNode;
  if (component === 'path' && useHostPathTextInput) {
    const typed = field.hostPathProps;
    input = (
      <TextField
        label={typed?.label ?? field.label}
        labelTooltip={typed?.tooltip}
        value={textOf(value)}
        onChange={onChange}
        placeholder={typed?.placeholder}
        error={error}
        disabled={disabled}
      />
    );
  } else if (component === 'path') input = <PathInput {...props} />;
  else if (component === 'select' || component === 'describedSelect') input = <SelectInput {...props} />;
  else if (component === 'date') input = <DateInput {...props} />;
  else if (component === 'switch') {
    const texts = { ...field.componentProps, label: field.label, ...overrides };
    input = (
      <Box>
        {texts.heading && <Typography variant="subtitle2">{texts.heading}</Typography>}
        {texts.tooltip && (
          <Typography variant="caption" color="text.secondary" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5 }}>
            {texts.tooltip}
            <LabelTooltip tooltip={field.id === 'infer-class-labels' ? <FolderStructureHelp /> : texts.tooltip} />
          </Typography>
        )}
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <Switch checked={value === true} onChange={onChange} disabled={disabled} label={texts.label ?? field.id} />
          <Box>
            <Typography variant="body2">{texts.label}</Typography>
            {texts.subLabel && (
              <Typography variant="caption" color="text.secondary">
                {texts.subLabel}
              </Typography>
            )}
          </Box>
        </Box>
        {error && <FormHelperText error>{error}</FormHelperText>}
      </Box>
    );
  } else {
    input = (
      <TextField
        label={field.label}
        labelTooltip={field.componentProps?.tooltip}
        value={textOf(value)}
        onChange={onChange}
        placeholder={field.componentProps?.placeholder ?? field.componentProps?.inlineLabel}
        type={component === 'password' ? 'password' : 'text'}
        error={error}
        disabled={disabled}
      />
    );
  }
  return (
    <Box data-field={field.id}>
      {input}
      {field.description && (
        <Typography variant="caption" color="text.secondary">
          {field.description}
        </Typography>
      )}
    </Box>
  );
}
