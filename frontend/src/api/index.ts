// The backend layer: the HTTP store, the facade with its API groups, the event stream and push.
export { backendState, CBackendStateStore } from './backendState';
export type { AppConfig, Answer, FetchResult, Headers } from './backendState';
export { BackendStateStore, handleBackendConnected } from './BackendStateStore';
export type { Navigation, Route } from './BackendStateStore';
export { Auth, MAINTENANCE_TEXT } from './auth';
export { Vpn } from './vpn';
export type { ConfigAnswer, WireGuardRecord } from './vpn';
export { Config } from './config';
export { pushNotification } from './notification';
export type { CNotification } from './notification';
export * from './sse';
