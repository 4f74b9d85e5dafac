// Launch at login (`plugin:autostart|...`).

import { invoke } from '../bridge';

export async function enable(): Promise<void> {
  await invoke('plugin:autostart|enable');
}
export async function disable(): Promise<void> {
  await invoke('plugin:autostart|disable');
}
export const isEnabled = () => invoke<boolean>('plugin:autostart|is_enabled');
