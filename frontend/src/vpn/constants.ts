// The tunnel states of the front end.

export const VPN_STATE_DISCONNECTED = 0;
export const VPN_STATE_CONNECTING = 1;
export const VPN_STATE_CONNECTED = 2;
export const VPN_STATE_DISCONNECTING = 3;
export const VPN_OTHER_STATE = 4;

export type VpnState = 0 | 1 | 2 | 3 | 4;

export const CONNECTION_STATE_STRINGS: Record<number, string> = {
  0: 'disconnected',
  1: 'connecting',
  2: 'connected',
  3: 'disconnecting',
};

export const UNSUPPORTED_REASONS = {
  BACKEND_UNHEALTHY: 'BACKEND_UNHEALTHY',
  NATIVE_UNSUPPORTED: 'NATIVE_UNSUPPORTED',
  BUNDLE_UNSUPPORTED: 'BUNDLE_UNSUPPORTED',
  MAINTENANCE_MODE: 'MAINTENANCE_MODE',
  BANNED_DEVICE: 'BANNED_DEVICE',
} as const;

export type UnsupportedReason = (typeof UNSUPPORTED_REASONS)[keyof typeof UNSUPPORTED_REASONS];
