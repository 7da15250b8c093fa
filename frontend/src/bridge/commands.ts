// The program's commands as the front end calls them. Outside the program's window nothing is
// invoked and each operation answers its fallback; inside it, a failure is either logged with the
// operation's name (and answered with a fallback) or passed on to the caller.
import { getCountryName } from '../countries/names';
import { desktopHost } from './host';

export interface VpnResult {
  success: boolean;
  message: string;
}

export interface ShadowSocksResult {
  port: number;
}

export interface UpdateInfo {
  available: boolean;
  version: string | null;
  notes: string | null;
}

export interface FrontendUpdateInfo {
  available: boolean;
  version?: string | null;
  current_version?: string;
  id?: string | null;
}

export interface KillSwitchStatusResult {
  enabled: boolean;
  allow_lan: boolean;
}

export interface TrayInfo {
  tray: { x: number; y: number; width: number; height: number };
  screen: { width: number; height: number };
  taskbar_position: string;
}

export interface TrayWindowConfig {
  width?: number;
  height?: number;
  hide_on_blur?: boolean;
  force?: boolean;
  x?: number;
  y?: number;
}

export interface VpnConfig {
  username?: string;
  password?: string;
  // The OpenVPN text, or for WireGuard the interface and peer object.
  ovpnString?: unknown;
}

export const HOST_ABSENT_MESSAGE = 'The Halvane program is not available';

type Args = Record<string, unknown>;

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : JSON.stringify(error);
}

function logFailure(operation: string, error: unknown): void {
  console.error(`${operation} error:`, error);
}

// Invokes `command`; outside the host answers `outside` without invoking anything. Failures reach
// the caller unless `onFailure` gives the answer, in which case they are logged first.
async function call<T, F = T>(
  operation: string,
  command: string,
  args: Args,
  outside: F,
  onFailure?: (error: unknown) => F,
): Promise<T | F> {
  const host = desktopHost();
  if (!host) return outside;
  try {
    return (await host.invoke(command, args)) as T;
  } catch (error) {
    if (!onFailure) throw error;
    logFailure(operation, error);
    return onFailure(error);
  }
}

// The five system queries keep their first reply for the rest of the page's life.
const keptReplies = new Map<string, unknown>();

async function kept<T>(operation: string, command: string): Promise<T | false> {
  if (keptReplies.has(command)) return keptReplies.get(command) as T;
  const host = desktopHost();
  if (!host) return false;
  const reply = await call<T, false>(operation, command, {}, false);
  keptReplies.set(command, reply);
  return reply;
}

export const getUsername = () => kept<string>('getUsername', 'get_user_name');
export const getDeviceName = () => kept<string>('getDeviceName', 'get_device_name');
export const getOsVersion = () => kept<string>('getOsVersion', 'get_os_version');
export const getMachineId = () => kept<string>('getMachineId', 'get_machine_id');
export const getAppDataDir = () => kept<string>('getAppDataDir', 'get_app_data_dir');

let vpnStartPending = false;
let shadowSocksStartPending = false;

export async function startVPN(config: VpnConfig, protocol = 'openvpn'): Promise<VpnResult | false> {
  if (!desktopHost() || vpnStartPending) return false;
  vpnStartPending = true;
  try {
    if (protocol === 'wireguard') {
      const wireguard = structuredClone(config.ovpnString) as Args;
      wireguard.resource_path = await getAppDataDir();
      return await call<VpnResult, false>('startVPN', 'wireguard_start', { config: wireguard }, false);
    }
    return await call<VpnResult, false>(
      'startVPN',
      'openvpn_start',
      { config: { username: config.username, password: config.password, ovpn_string: config.ovpnString } },
      false,
    );
  } catch (error) {
    logFailure('startVPN', error);
    return { success: false, message: errorText(error) };
  } finally {
    vpnStartPending = false;
  }
}

export function stopVPN(protocol: string): Promise<unknown> {
  return call('stopVPN', protocol === 'wireguard' ? 'wireguard_stop' : 'openvpn_stop', {}, false);
}

export async function startShadowSocks(config: unknown): Promise<ShadowSocksResult | false> {
  if (!desktopHost() || shadowSocksStartPending) return false;
  shadowSocksStartPending = true;
  try {
    return await call<ShadowSocksResult, ShadowSocksResult>(
      'startShadowSocks',
      'shadowsocks_start',
      { config: { config: JSON.stringify(config) } },
      { port: -1 },
      () => ({ port: -1 }),
    );
  } finally {
    shadowSocksStartPending = false;
  }
}

export function stopShadowSocks(): Promise<unknown> {
  shadowSocksStartPending = false;
  return call('stopShadowSocks', 'shadowsocks_stop', {}, false);
}

export function setCurrentServer(id: string | false | null | undefined): Promise<unknown> {
  return call('setCurrentServer', 'set_current_server', { server_ip: id ? id : null }, false);
}

export function setVpnState(connected: boolean): Promise<unknown> {
  return call('setVpnState', 'set_vpn_state', { connected }, false);
}

export interface ServerEntry {
  'country-iso-code'?: string;
  country?: string;
  [member: string]: unknown;
}

export function setServerList(servers: ServerEntry[]): Promise<unknown> {
  if (!desktopHost()) return Promise.resolve(false);
  const list = servers.map((server) => {
    const code = server['country-iso-code'];
    return { ...server, country: (code && getCountryName(code)) || server.country || code };
  });
  return call('setServerList', 'set_server_list', { list }, false);
}

export function setSettings(key: string, value: unknown): Promise<unknown> {
  return call('setSettings', 'set_settings', { key, value }, false);
}

export function getSettings(key: string): Promise<unknown> {
  return call('getSettings', 'get_settings', { key }, false);
}

export async function setLanguage(locale: string): Promise<unknown> {
  if (!desktopHost()) return false;
  await call('setLanguage', 'set_language', { locale }, false);
  return setSettings('language', locale);
}

let trayMode = false;

export function isTrayMode(): boolean {
  return trayMode;
}

export async function getTrayMode(): Promise<boolean> {
  const enabled = await call<boolean, false>('getTrayMode', 'get_tray_mode', {}, false, () => false);
  trayMode = enabled === true;
  return trayMode;
}

export const initTrayMode = getTrayMode;

export async function setTrayMode(enabled: boolean): Promise<boolean> {
  if (!desktopHost()) return false;
  try {
    await desktopHost()!.invoke('set_tray_mode', { enabled });
  } catch (error) {
    logFailure('setTrayMode', error);
    return false;
  }
  trayMode = enabled;
  return true;
}

export async function FrontendReady(): Promise<unknown> {
  if (!desktopHost()) return false;
  await call('FrontendReady', 'frontend_ready', {}, false);
  return getTrayMode();
}

export function startDragging(): Promise<unknown> {
  if (trayMode) return Promise.resolve(false);
  return call('startDragging', 'start_dragging', {}, false);
}

export const getAutostart = () => call<boolean, false>('getAutostart', 'get_autostart', {}, false, () => false);
export const setAutostart = (enable: boolean) => call('setAutostart', 'set_autostart', { enable }, false);

export const getVibrancyMode = () =>
  call<boolean, boolean>('getVibrancyMode', 'get_vibrancy_mode', {}, true, () => true);

export const setVibrancyMode = (enabled: boolean) =>
  call<VpnResult, VpnResult>(
    'setVibrancyMode',
    'set_vibrancy_mode',
    { enabled },
    { success: false, message: HOST_ABSENT_MESSAGE },
    (error) => ({ success: false, message: errorText(error) }),
  );

export const getDaemonMode = () => call<boolean, false>('getDaemonMode', 'get_daemon_mode', {}, false, () => false);

export const setDaemonMode = (noService: boolean) =>
  call<VpnResult, VpnResult>(
    'setDaemonMode',
    'set_daemon_mode',
    { no_service: noService },
    { success: false, message: HOST_ABSENT_MESSAGE },
    (error) => ({ success: false, message: errorText(error) }),
  );

const vpnFailure = (error: unknown): VpnResult => ({ success: false, message: errorText(error) });

export const enableKillSwitch = (allowLan = false, extraApiDomains: string[] = []) =>
  call<VpnResult, VpnResult | false>(
    'enableKillSwitch',
    'kill_switch_enable',
    { allow_lan: allowLan, extra_api_domains: extraApiDomains },
    false,
    vpnFailure,
  );

export const disableKillSwitch = () =>
  call<VpnResult, VpnResult | false>('disableKillSwitch', 'kill_switch_disable', {}, false, vpnFailure);

export const getKillSwitchStatus = () =>
  call<KillSwitchStatusResult, null>('getKillSwitchStatus', 'kill_switch_status', {}, null, () => null);

export const CreateWireguardConfig = () => call('CreateWireguardConfig', 'create_wireguard_config', {}, false);
export const StoreWireguardConfig = (config: unknown) =>
  call('StoreWireguardConfig', 'store_wireguard_config', { config }, false);
export const GetWireguardConfigs = () => call('GetWireguardConfigs', 'get_wireguard_configs', {}, false);
export const ClearWireguardConfigs = () => call('ClearWireguardConfigs', 'clear_wireguard_configs', {}, false);

export const showNotification = (title: string, body: string) =>
  call('showNotification', 'show_notification', { title, body }, false);

export const checkUpdate = (force = false) => call<UpdateInfo, false>('checkUpdate', 'check_update', { force }, false);
export const downloadAndInstallUpdate = (force = false) =>
  call('downloadAndInstallUpdate', 'download_and_install_update', { force }, false);

export const checkFrontendUpdate = (force = false) =>
  call<FrontendUpdateInfo, FrontendUpdateInfo>(
    'checkFrontendUpdate',
    'check_frontend_update',
    { force },
    { available: false },
    () => ({ available: false }),
  );
export const downloadFrontendUpdate = (force = false) =>
  call('downloadFrontendUpdate', 'download_frontend_update', { force }, undefined);
export const rollbackFrontendUpdate = () => call('rollbackFrontendUpdate', 'rollback_frontend_update', {}, undefined);

export const getFcmToken = () => call<string | null, null>('getFcmToken', 'fcm_get_token', {}, null, () => null);
export const getFcmStatus = () => call<unknown, null>('getFcmStatus', 'fcm_status', {}, null, () => null);
export const fcmReRegister = () => call<unknown, null>('fcmReRegister', 'fcm_re_register', {}, null, () => null);

export const closeApp = () => call('closeApp', 'close_app', {}, false);
export const restartApp = () => call('restartApp', 'restart_app', {}, false);
export const minimizeWindow = () => call('minimizeWindow', 'minimize_window', {}, false);
export const OpenExternal = (url: string) => call('OpenExternal', 'open_external', { url }, false);
export const getAsarHash = () => call<string, null | false>('getAsarHash', 'get_asar_hash', {}, false, () => null);
export const getDaemonPid = () => call<number, null>('getDaemonPid', 'daemon_pid', {}, null, () => null);
export const getOpenVpnStatus = () => call<unknown, null>('getOpenVpnStatus', 'openvpn_status', {}, null, () => null);
export const getWireguardStatus = () =>
  call<unknown, null>('getWireguardStatus', 'wireguard_status', {}, null, () => null);
export const getShadowsocksStatus = () =>
  call<unknown, null>('getShadowsocksStatus', 'shadowsocks_status', {}, null, () => null);
export const startVpnFromFile = (resourcePath: string) =>
  call<VpnResult, VpnResult | false>(
    'startVpnFromFile',
    'openvpn_start_from_file',
    { resource_path: resourcePath },
    false,
    vpnFailure,
  );

export async function showTrayWindow(config: TrayWindowConfig | null = null): Promise<boolean> {
  const done = await call('showTrayWindow', 'show_tray_window', { config }, false, () => false);
  return done !== false;
}

export async function hideTrayWindow(): Promise<boolean> {
  const done = await call('hideTrayWindow', 'hide_tray_window', {}, false, () => false);
  return done !== false;
}

export const isTrayPositioningSupported = () =>
  call<boolean, false>('isTrayPositioningSupported', 'is_tray_positioning_supported', {}, false, () => false);
export const getTrayInfo = () => call<TrayInfo, null>('getTrayInfo', 'get_tray_info', {}, null, () => null);

// The raw invoke of the dialog command, for the dialog helper.
export const invokeShowDialog = (title: string, message: string, buttons: string[]) =>
  call<unknown, false>('showDialog', 'show_dialog', { title, message, buttons }, false);
