export { Registry } from './registry';
export type { CRegistry } from './registry';
export { RegistryObserver } from './RegistryObserver';
