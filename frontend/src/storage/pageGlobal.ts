// The local-storage wrapper as the page global `Store` (for the web view's developer console).
export { localStore as Store } from './localStore';
