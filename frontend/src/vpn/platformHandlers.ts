// The tunnel state as the program reports it through "SetConnectionInfo" and
// "vpn://connection-state", with the callbacks that follow its changes. The handlers register
// themselves when this module is first loaded.
import { RegisterEventHandler } from '../bridge/events';
import { STORAGE_KEYS } from '../storage/keys';
import { getItemAsync, setItemAsync } from '../storage/localStore';
import { deviceSettings } from './deviceSettings';
import {
  VPN_STATE_CONNECTED,
  VPN_STATE_CONNECTING,
  VPN_STATE_DISCONNECTED,
  type VpnState,
} from './constants';

type StateChangeCallback = () => void;

let tunnelState: VpnState = VPN_STATE_DISCONNECTED;
let connectedAt = -1;
let currentServer = '';
let lastStateText = '';
let callbacks: StateChangeCallback[] = [];
let registered = false;

export const getConnectionState = (): VpnState => tunnelState;
export const setConnectionState = (state: VpnState): void => {
  tunnelState = state;
};
export const getConnectedAt = (): number => connectedAt;
export const setConnectedAt = (ms: number): void => {
  connectedAt = ms;
};
export const getCurrentServer = (): string => currentServer;
export const setCurrentServer = (server: string): void => {
  currentServer = server;
};

export function addOnStateChangeCallback(callback: StateChangeCallback): void {
  callbacks = [...callbacks.filter((known) => known !== callback), callback];
}

export function removeOnStateChangeCallback(callback: StateChangeCallback): void {
  callbacks = callbacks.filter((known) => known !== callback);
}

export function triggerStateChange(): void {
  for (const callback of callbacks) {
    try {
      callback();
    } catch (error) {
      console.error('triggerStateChange error:', error);
    }
  }
}

function takeServer(server: unknown): void {
  if (typeof server !== 'string' || server === '') return;
  const trimmed = server.trim();
  if (trimmed.startsWith('{') || trimmed.startsWith('[')) return;
  currentServer = server;
}

function asObject(payload: unknown): Record<string, unknown> {
  let value = payload;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return {};
    }
  }
  return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

export function handleConnectionInfo(payload: unknown): void {
  const info = asObject(payload);
  const given = Number(info.connected_at ?? info.connectedAt ?? -1);
  const t = Number.isFinite(given) ? given : -1;
  const server = info.connected_to ?? info.ip ?? info.server_ip ?? info.server;
  const state = String(info.state ?? info.connection_state ?? '').toUpperCase();
  if (state === 'DISCONNECTED') {
    connectedAt = -1;
    currentServer = '';
    tunnelState = VPN_STATE_DISCONNECTED;
  } else if (state === 'CONNECTING') {
    connectedAt = t === -1 ? -1 : t * 1000;
    takeServer(server);
    tunnelState = VPN_STATE_CONNECTING;
  } else if (t === -1) {
    connectedAt = -1;
    currentServer = '';
    return;
  } else {
    connectedAt = t * 1000;
    takeServer(server);
    tunnelState = VPN_STATE_CONNECTED;
    void setItemAsync(STORAGE_KEYS.connectionTimestamp, connectedAt);
  }
  triggerStateChange();
}

// The first connection ever switches on the device setting that connects at start.
async function markFirstConnection(): Promise<void> {
  if (await getItemAsync(STORAGE_KEYS.firstConnectionDone)) return;
  await deviceSettings.set('connect_appstart', true);
  await setItemAsync(STORAGE_KEYS.firstConnectionDone, true);
}

export function handleConnectionStateText(payload: unknown): void {
  const text = typeof payload === 'string' ? payload : JSON.stringify(payload);
  if (text === lastStateText) return;
  lastStateText = text;
  if (text === 'CONNECTED') {
    connectedAt = Date.now();
    if (tunnelState !== VPN_STATE_CONNECTED) void markFirstConnection();
    tunnelState = VPN_STATE_CONNECTED;
    void setItemAsync(STORAGE_KEYS.connectionTimestamp, connectedAt);
  } else if (text === 'DISCONNECTED') {
    connectedAt = -1;
    tunnelState = VPN_STATE_DISCONNECTED;
  } else if (text === 'CONNECTING') {
    connectedAt = -1;
    tunnelState = VPN_STATE_CONNECTING;
  }
  triggerStateChange();
}

export function initializePlatformHandlers(): void {
  if (registered) return;
  registered =
    RegisterEventHandler('SetConnectionInfo', (_info, payload) => handleConnectionInfo(payload)) &&
    RegisterEventHandler('ConnectionStateChange', (_info, payload) => handleConnectionStateText(payload));
}

initializePlatformHandlers();
