// The application's folders and path arithmetic (`plugin:path|...`). Folders are named as the
// file system's `baseDir` names them.

import { invoke } from '../bridge';

export const BaseDirectory = {
  AppConfig: '$APPCONFIG',
  AppData: '$APPDATA',
  AppLocalData: '$APPLOCALDATA',
  AppCache: '$APPCACHE',
  AppLog: '$APPLOG',
  Resource: '$RESOURCE',
  Home: '$HOME',
} as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

function folder(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path });
}

export const appConfigDir = () => folder(BaseDirectory.AppConfig);
export const appDataDir = () => folder(BaseDirectory.AppData);
export const appLocalDataDir = () => folder(BaseDirectory.AppLocalData);
export const appCacheDir = () => folder(BaseDirectory.AppCache);
export const appLogDir = () => folder(BaseDirectory.AppLog);
export const resourceDir = () => folder(BaseDirectory.Resource);
export const homeDir = () => folder(BaseDirectory.Home);
/** A file shipped in the program's resources. */
export const resolveResource = (path: string) => folder(BaseDirectory.Resource, path);

export const join = (...paths: string[]) => invoke<string>('plugin:path|join', { paths });
export const resolve = (...paths: string[]) => invoke<string>('plugin:path|resolve', { paths });
export const normalize = (path: string) => invoke<string>('plugin:path|normalize', { path });
export const dirname = (path: string) => invoke<string>('plugin:path|dirname', { path });
export const extname = (path: string) => invoke<string>('plugin:path|extname', { path });
export const isAbsolute = (path: string) => invoke<boolean>('plugin:path|is_absolute', { path });
export const basename = (path: string, ext?: string) =>
  invoke<string>('plugin:path|basename', ext === undefined ? { path } : { path, ext });
