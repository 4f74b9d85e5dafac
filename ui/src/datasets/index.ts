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
// The splits of an entry are the local pod's own; one function serves both sides.
export { splitSecrets } from '../pods/credentials';
export { splitDeviceLocalArgs } from '../pods/deviceLocal';
