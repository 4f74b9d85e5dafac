// The desktop's open, save and message dialogs (`plugin:dialog|...`). A file picked in a save
// dialog may then be written through the file system, wherever it is.

import { invoke } from '../bridge';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** The chosen path, the chosen paths (`multiple`), or null when the user cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options });
}

type Buttons = 'Ok' | 'OkCancel' | 'YesNo';

function ask_with(buttons: Buttons, message: string, options: MessageDialogOptions | string = {}) {
  const o = typeof options === 'string' ? { title: options } : options;
  return invoke<string>('plugin:dialog|message', {
    message,
    title: o.title ?? null,
    kind: o.kind ?? 'info',
    buttons,
    okButtonLabel: o.okLabel ?? null,
    cancelButtonLabel: o.cancelLabel ?? null,
  });
}

/** Shows a message with one button. */
export async function message(text: string, options?: MessageDialogOptions | string): Promise<void> {
  await ask_with('Ok', text, options);
}

/** A yes/no question: true for yes. */
export async function ask(text: string, options?: MessageDialogOptions | string): Promise<boolean> {
  return (await ask_with('YesNo', text, options)) === 'Yes';
}

/** An ok/cancel question: true for ok. */
export async function confirm(text: string, options?: MessageDialogOptions | string): Promise<boolean> {
  return (await ask_with('OkCancel', text, options)) === 'Ok';
}
