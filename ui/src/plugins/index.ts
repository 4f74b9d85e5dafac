// The shell's plugins as the web interface calls them, one module each.

export * as app from './app';
export * as autostart from './autostart';
export * as deepLink from './deepLink';
export * as dialog from './dialog';
export * as event from './event';
export * as fs from './fs';
export * as http from './http';
export * as log from './log';
export * as notification from './notification';
export * as opener from './opener';
export * as os from './os';
export * as path from './path';
export * as process from './process';
export * as store from './store';
export * as updater from './updater';
