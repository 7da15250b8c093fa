// The bridge to the program: platform detection, in-page signals, the program's events and
// commands, dialogs. Loading it installs the developer hooks.
import { installDevHooks } from './devHooks';

export * from './host';
export * from './signals';
export * from './events';
export * from './commands';
export * from './dialog';
export { growingDebounce } from './debounce';

installDevHooks();
