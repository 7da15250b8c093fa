// The device group of the backend API: devices, IP information, device-linking codes, the push
// token report, the speed-test server and results.
import { buildConfig } from '../config/build';
import { backendState, type AppConfig } from './backendState';

const deviceFields = () => ({
  deviceId: backendState.deviceToken,
  deviceName: backendState.deviceName,
  deviceOs: 'web',
  isTV: false,
});

const REFRESH_INTERVAL_MS = 10000;

let ipInfo: unknown = null;
let linking: { code?: unknown; session?: unknown } = {};
let lastRefresh = -Infinity;

export const getConfigByKey = <T = unknown>(key: string) => backendState.getConfigByKey<T>(key);

export async function getDevices(): Promise<unknown[]> {
  const user = await backendState.getConfigByKey<AppConfig['user']>('user');
  return Array.isArray(user?.devices) ? user.devices : [];
}

export async function ipinfo(refresh = false): Promise<unknown> {
  if (!refresh && ipInfo !== null) return ipInfo;
  const answer = await backendState.get(backendState.IPINFO_URL);
  ipInfo = answer === -1 ? null : answer.json();
  return ipInfo;
}

export async function getConnectionCode(): Promise<unknown> {
  if (linking.code !== undefined && linking.session !== undefined) return { code: linking.code, session: linking.session };
  const answer = await backendState.post('/api/device/connectcode', deviceFields());
  const body = answer === -1 ? null : (answer.json() as { code?: unknown; session?: unknown } | null);
  if (body?.session !== undefined) linking.session = body.session;
  if (body?.code !== undefined) linking.code = body.code;
  return body;
}

// Asks at most every 10 s whether the open linking session was taken up; a session id goes to
// `onSession` (which signs in with it).
export async function refreshConnectionCode(onSession: (sessionId: string) => void): Promise<unknown> {
  if (linking.session === undefined || Date.now() - lastRefresh < REFRESH_INTERVAL_MS) return false;
  lastRefresh = Date.now();
  const answer = await backendState.post('/api/device/connectcode/refresh', { ...deviceFields(), session: linking.session });
  const body = answer === -1 ? null : (answer.json() as { sessionId?: string } | null);
  if (body?.sessionId) {
    linking = {};
    onSession(body.sessionId);
  }
  return body;
}

export async function internalSetPushToken(token: string | null, nativeToken: string | null): Promise<void> {
  try {
    await backendState.post('/api/device/pushtoken', {
      id: backendState.deviceToken,
      deviceId: backendState.deviceToken,
      token: token || '',
      nativeToken: nativeToken || '',
      deviceOs: 'web',
    });
  } catch (error) {
    console.error('internalSetPushToken error:', error);
  }
}

export async function getSpeedtestServer(): Promise<string | null> {
  const answer = await backendState.get(`${backendState.BACKEND_URL}/api/speedtest/server`);
  const body = answer === -1 ? null : (answer.json() as { error?: unknown; server?: { subdomain?: string }[] } | null);
  if (!body || body.error || !Array.isArray(body.server) || body.server.length === 0) return null;
  return body.server[Math.floor(Math.random() * body.server.length)]?.subdomain ?? null;
}

export async function storeSpeedtestResult(subdomain: string, ping: number, download: number, upload: number): Promise<void> {
  const host = buildConfig._RELAY_URL.replace('%s', subdomain);
  await backendState.fetch(`${host}/api/speedtest`, {
    method: 'POST',
    headers: backendState.HEADERS,
    body: JSON.stringify({ ping, download_speed: download, upload_speed: upload }),
  });
}

async function appConfigField(field: 'isLoginRequired' | 'showAvatar'): Promise<boolean> {
  const app = await backendState.getConfigByKey<AppConfig['app_config']>('app_config');
  return Boolean(app?.[field]);
}

export const isLoginRequired = () => appConfigField('isLoginRequired');
export const isAvatarEnabled = () => appConfigField('showAvatar');

export const Config = {
  getConfigByKey,
  getDevices,
  ipinfo,
  getConnectionCode,
  refreshConnectionCode,
  internalSetPushToken,
  getSpeedtestServer,
  storeSpeedtestResult,
  isLoginRequired,
  isAvatarEnabled,
};
