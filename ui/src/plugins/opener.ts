// Opening addresses and files in the desktop's default handlers (`plugin:opener|...`).

import { invoke } from '../bridge';

export async function openUrl(url: string | URL): Promise<void> {
  await invoke('plugin:opener|open_url', { url: String(url) });
}

export async function openPath(path: string): Promise<void> {
  await invoke('plugin:opener|open_path', { path });
}

/** Shows files selected in the file manager. */
export async function revealItemInDir(path: string | string[]): Promise<void> {
  await invoke('plugin:opener|reveal_item_in_dir', Array.isArray(path) ? { paths: path } : { path });
}
