// Desktop notifications (`plugin:notification|...`). The desktop asks no permission.

import { invoke } from '../bridge';

export interface Options {
  title: string;
  body?: string;
  icon?: string;
}

export type Permission = 'granted' | 'denied' | 'default';

export const isPermissionGranted = () => invoke<boolean>('plugin:notification|is_permission_granted');
export const requestPermission = () => invoke<Permission>('plugin:notification|request_permission');

export async function sendNotification(options: Options | string): Promise<void> {
  await invoke('plugin:notification|notify', { options: typeof options === 'string' ? { title: options } : options });
}
