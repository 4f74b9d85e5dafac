// "Save as" for things the user downloads from a page (a template's YAML, a model's code or
// weights): the save dialog with the thing's name and a default file name, then the text or the
// bytes written to the picked file, and a toast with the path once the file is written.
import { save } from '../plugins/dialog';
import { writeFile, writeTextFile } from '../plugins/fs';
import { errorText } from '../telemetry/logger';
import type { ToastProps } from '../toasts/toastStore';

export type SaveContent = string | Uint8Array | Blob;

export interface SaveAsRequest {
  /** What is saved, in the texts: "task template", "model code", "model weights". */
  name: string;
  defaultPath: string;
  content: SaveContent;
  toast: (props: ToastProps) => unknown;
}

async function bytesOf(content: Uint8Array | Blob): Promise<Uint8Array> {
  return content instanceof Uint8Array ? content : new Uint8Array(await content.arrayBuffer());
}

export const saveFailedText = (name: string, error: unknown) => `There was an unexpected error while trying to save the ${name}. Details: ${errorText(error)}`;

/**
 * Asks where to save, writes, and tells the user. Answers the path written, or null when the
 * user cancelled the dialog or the write failed (the error toast is shown then).
 */
export async function saveAs({ name, defaultPath, content, toast }: SaveAsRequest): Promise<string | null> {
  try {
    const path = await save({ title: `Save ${name} as`, defaultPath });
    if (!path) return null;
    if (typeof content === 'string') await writeTextFile(path, content);
    else await writeFile(path, await bytesOf(content));
    toast({ type: 'success', content: `The ${name} has been saved here: ${path}` });
    return path;
  } catch (error) {
    toast({ type: 'error', content: saveFailedText(name, error) });
    return null;
  }
}
