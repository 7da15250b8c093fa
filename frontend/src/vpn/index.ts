// Connection management. Loading it registers the program's tray and reconnect-failure handlers
// and the daemon-link watcher.
import './trayHandlers';

export * from './constants';
export { ConnectionManager, CConnectionManager, handleReconnectFailedEvent } from './connectionManager';
export type { ConnectAnswer } from './connectionManager';
export * as connectionActions from './connectionActions';
export { ConnectionManagerObserver, useConnectionManager } from './ConnectionManagerObserver';
export type { ConnectionContextValue } from './ConnectionManagerObserver';
export { deviceSettings } from './deviceSettings';
export type { CDeviceSettings } from './deviceSettings';
export { SettingsObserver } from './SettingsObserver';
export { BaseProtocol, OpenVpnProtocol, ShadowsocksProtocol, WireGuardProtocol, resolveProtocol, resolveProtocolMode, rewriteForShadowsocks } from './protocols';
export { regionId, serverService, splitRegionId } from './serverService';
export type { ServerEntry } from './serverService';
export { handleStartByTray } from './trayHandlers';
export * as platformHandlers from './platformHandlers';
