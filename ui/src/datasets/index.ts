// The dataset catalogue and what it builds, for the pages and the local pod.
export * from './catalogue';
export * from './datasourceClasses';
export * from './fields';
export * from './dates';
export * from './identifier';
export * from './buildEntry';
export * from './containerPaths';
export * from './archivedCheck';
export * from './validation';
export { splitSecrets, splitDeviceLocalArgs, DEVICE_LOCAL_ARGS } from '../pods/credentials';
