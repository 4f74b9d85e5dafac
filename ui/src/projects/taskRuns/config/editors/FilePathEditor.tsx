// A path variable: a read-only field whose button opens the file dialog, starting in the
// application's results folder and filtered by the type's extension when it names one.
import { useId, useState } from 'react';
import { IconButton, InputAdornment, TextField as MuiTextField, Box } from '@mui/material';
import FolderOpen from '@mui/icons-material/FolderOpen';
import { open, type OpenDialogOptions } from '../../../../plugins/dialog';
import { appLocalDataDir, join } from '../../../../plugins/path';
import { isPlainObject } from '../../../../tasks/taskDefinition';
import { TASK_RESULTS_FOLDER } from '../../../../tasks/resultsFolders';
import { errorText, logger } from '../../../../telemetry/logger';
import { EditorLabel, type EditorProps } from './PlainEditors';

export const PATH_FILTER_NAME = 'PathFilter';

/** The extensions of a `file_path` type: one name or a list of names, without a leading ".". */
export function pathExtensions(type: unknown): string[] {
  const spec = isPlainObject(type) && isPlainObject(type.file_path) ? type.file_path : undefined;
  const given: unknown[] = Array.isArray(spec?.extension) ? spec.extension : [spec?.extension];
  return given.filter((entry): entry is string => typeof entry === 'string' && entry.trim() !== '').map((entry) => entry.trim().replace(/^\./, ''));
}

export async function pathDialogOptions(type: unknown): Promise<OpenDialogOptions> {
  const extensions = pathExtensions(type);
  return {
    defaultPath: await join(await appLocalDataDir(), TASK_RESULTS_FOLDER),
    ...(extensions.length > 0 ? { filters: [{ name: PATH_FILTER_NAME, extensions }] } : {}),
  };
}

export function FilePathEditor({ label, variable, value, onChange, disabled }: EditorProps) {
  const id = useId();
  const [opening, setOpening] = useState(false);
  const choose = async () => {
    if (disabled || opening) return;
    setOpening(true);
    try {
      const chosen = await open(await pathDialogOptions(variable.type));
      // A cancelled dialog keeps the path there was.
      if (typeof chosen === 'string' && chosen !== '') onChange(chosen);
    } catch (failure) {
      logger.error(`Error opening dialog: ${errorText(failure)}`);
    } finally {
      setOpening(false);
    }
  };
  return (
    <Box>
      <EditorLabel htmlFor={id} tooltip={variable.tooltip}>
        {label}
      </EditorLabel>
      <MuiTextField
        id={id}
        size="small"
        fullWidth
        disabled={disabled}
        value={typeof value === 'string' ? value : ''}
        placeholder="Select path"
        onClick={() => void choose()}
        slotProps={{
          htmlInput: { readOnly: true },
          input: {
            endAdornment: (
              <InputAdornment position="end">
                <IconButton aria-label={`Choose ${label}`} size="small" disabled={disabled || opening} onClick={(event) => {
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
