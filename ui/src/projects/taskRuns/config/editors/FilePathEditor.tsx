// A path variable: the forms' path field, whose dialog starts in the application's results folder
// and is filtered by the type's extension when it names one.
import { useMemo } from 'react';
import { open, type OpenDialogOptions } from '../../../../plugins/dialog';
import { appLocalDataDir, join } from '../../../../plugins/path';
import type { FieldDefinition } from '../../../../datasets/fields';
import { FieldInput } from '../../../../datasets/wizard/FieldInput';
import { isPlainObject } from '../../../../tasks/taskDefinition';
import { TASK_RESULTS_FOLDER } from '../../../../tasks/resultsFolders';
import type { EditorProps } from './PlainEditors';

export const PATH_FILTER_NAME = 'PathFilter';

/** The extensions of a `file_path` type: one name or a list of names, without a leading ".". */
export function pathExtensions(type: unknown): string[] {
  const spec = isPlainObject(type) && isPlainObject(type.file_path) ? type.file_path : undefined;
  const given: unknown[] = Array.isArray(spec?.extension) ? spec.extension : [spec?.extension];
  return given.filter((entry): entry is string => typeof entry === 'string' && entry.trim() !== '').map((entry) => entry.trim().replace(/^\./, ''));
}

export function FilePathEditor({ label, variable, value, onChange, disabled }: EditorProps) {
  const extensions = pathExtensions(variable.type).join('\u0000');
  const field = useMemo<FieldDefinition>(
    () => ({
      id: 'file-path',
      label,
      component: 'path',
      componentProps: { placeholder: 'Select path', tooltip: variable.tooltip },
      fileSelectProps: { directory: false, ...(extensions ? { filters: [{ name: PATH_FILTER_NAME, extensions: extensions.split('\u0000') }] } : {}) },
    }),
    [label, variable.tooltip, extensions],
  );
  // A cancelled dialog keeps the path there was.
  const openDialog = async (options: OpenDialogOptions) => (await open({ ...options, defaultPath: await join(await appLocalDataDir(), TASK_RESULTS_FOLDER) })) ?? value;
  return <FieldInput field={field} value={value} onChange={onChange} disabled={disabled} openDialogHandler={openDialog} />;
}
