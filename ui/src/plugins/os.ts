// What the page may read of the operating system (`plugin:os|...`).

import { invoke } from '../bridge';

export const platform = () => invoke<string>('plugin:os|platform');
export const type = () => invoke<string>('plugin:os|os_type');
export const family = () => invoke<string>('plugin:os|family');
export const arch = () => invoke<string>('plugin:os|arch');
export const exeExtension = () => invoke<string>('plugin:os|exe_extension');
export const version = () => invoke<string>('plugin:os|version');
export const hostname = () => invoke<string>('plugin:os|hostname');
/** A BCP-47 tag ("en-US"), or null when the system names none. */
export const locale = () => invoke<string | null>('plugin:os|locale');
