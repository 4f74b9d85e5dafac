// Ending and restarting the whole application (`plugin:process|...`).

import { invoke } from '../bridge';

export async function exit(code = 0): Promise<void> {
  await invoke('plugin:process|exit', { code });
}

export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart');
}
