// The VPN group of the backend API: the server list, the WireGuard key registered once per device
// and its interface per server, and the OpenVPN and Shadowsocks configurations (cached an hour).
import { CreateWireguardConfig, GetWireguardConfigs, StoreWireguardConfig } from '../bridge';
import { Registry } from '../registry';
import { deviceSettings } from '../vpn/deviceSettings';
import { MAINTENANCE_TEXT } from './auth';
import { backendState } from './backendState';
import { decodeConfigText, filterDns } from './configText';

export interface WireGuardRecord {
  interface_name: string;
  private_key: string;
  address: string;
  dns: string;
  mtu: number;
  listen_port: number;
  peers: {
    public_key: string;
    preshared_key: string;
    endpoint: string;
    allowed_ips: unknown;
    persistent_keepalive: number;
  }[];
}

export interface StoredKey {
  privk: string;
  pubk: string;
  preshared: string;
  ip?: string;
  name?: string;
  createdAt?: number;
}

export type ConfigAnswer<T> = { error: false; config: T } | { error: string };

type OnError = (error: unknown) => void;

const CACHE_SECONDS = 3600;
const deviceFields = () => ({ deviceId: backendState.deviceToken, deviceOs: 'web' });

// The country (two characters) and the city (only with a country).
function place(country: unknown, city: unknown): { country?: string; city?: string } {
  if (typeof country !== 'string' || country.length !== 2) return {};
  return city ? { country, city: String(city) } : { country };
}

// The standard Base64 of the place's JSON in UTF-8, so that any city name makes a key.
function cacheKey(prefix: string, where: Record<string, unknown>): string {
  const bytes = new TextEncoder().encode(JSON.stringify(where));
  return `${prefix}${btoa(Array.from(bytes, (byte) => String.fromCharCode(byte)).join(''))}`;
}

function cached<T>(key: string): T | undefined {
  return Registry.isInitialised ? Registry.getItem<T>(key) : undefined;
}

export async function getServers(): Promise<unknown[]> {
  const servers = await backendState.getConfigByKey<unknown[]>('server');
  return Array.isArray(servers) ? servers : [];
}

export const isWireguardAvailable = (): boolean => true;

export async function getWireguardConfigs(): Promise<StoredKey[]> {
  const list = await GetWireguardConfigs();
  return Array.isArray(list) ? (list as StoredKey[]) : [];
}

// Registers this device's WireGuard key once: false when one is stored already, true when it was
// registered now, {error} otherwise (the backend's own cause when it sent no configuration).
export async function createWireguard(onError?: OnError): Promise<boolean | { error: string }> {
  if ((await getWireguardConfigs()).length > 0) return false;
  const keys = (await CreateWireguardConfig()) as { privateKey: string; publicKey: string; presharedKey: string };
  const answer = await backendState.post(
    '/api/wireguard/create',
    { ...deviceFields(), pubk: keys.publicKey, pshk: keys.presharedKey },
    onError,
  );
  if (answer === -1) return { error: MAINTENANCE_TEXT };
  const body = answer.json() as { config?: { ip?: string; name?: string }; error?: unknown } | null;
  if (!body?.config) {
    const cause = body?.error ? String(body.error) : 'no config returned from server';
    return { error: cause };
  }
  await StoreWireguardConfig({
    privk: keys.privateKey,
    pubk: keys.publicKey,
    preshared: keys.presharedKey,
    ip: body.config.ip,
    name: body.config.name,
    createdAt: Date.now(),
  });
  return true;
}

export async function createWireguardConfig(country: unknown, city: unknown, onError?: OnError): Promise<ConfigAnswer<WireGuardRecord>> {
  const records = await getWireguardConfigs();
  if (records.length === 0) return { error: 'no wireguard keys available' };
  const key = records[0];
  const answer = await backendState.post(
    '/api/wireguard/get',
    { ...deviceFields(), pubk: key.pubk, ...place(country, city), raw: '1' },
    onError,
  );
  if (answer === -1) return { error: MAINTENANCE_TEXT };
  try {
    const body = answer.json() as { interface?: Record<string, string>; peer?: Record<string, unknown> } | null;
    if (!body?.interface || !body.peer) return { error: 'no config returned from server' };
    const peer = body.peer;
    const record: WireGuardRecord = {
      interface_name: 'wg811',
      private_key: key.privk,
      address: body.interface.address,
      dns: body.interface.dns,
      mtu: 0,
      listen_port: 0,
      peers: [
        {
          public_key: String(peer.public_key),
          preshared_key: String(peer.preshared_key),
          endpoint: String(peer.endpoint),
          allowed_ips: peer.allowed_ips,
          persistent_keepalive: Number(peer.keep_alive),
        },
      ],
    };
    if (deviceSettings.get('use_halvane_dns') === false) record.dns = '';
    return { error: false, config: record };
  } catch (error) {
    console.error('createWireguardConfig error:', error);
    return { error: MAINTENANCE_TEXT };
  }
}

export async function createOvpnConfig(country: unknown, city: unknown, onError?: OnError): Promise<ConfigAnswer<string>> {
  const where = place(country, city);
  const key = cacheKey('openvpn_', { ...where, type: false });
  const useDns = deviceSettings.get('use_halvane_dns');
  const hit = cached<string>(key);
  if (hit !== undefined) return { error: false, config: filterDns(hit, useDns) };
  if (!where.country) return { error: 'invalid request for creating openvpn config' };
  const answer = await backendState.post('/api/ovpn/create', { ...deviceFields(), ...where }, onError);
  if (answer === -1) return { error: MAINTENANCE_TEXT };
  try {
    const body = answer.json() as { error?: unknown; config?: string };
    if (body.error) return { error: String(body.error) };
    const text = decodeConfigText(String(body.config));
    Registry.setItem(key, text, CACHE_SECONDS);
    return { error: false, config: filterDns(text, useDns) };
  } catch (error) {
    console.error('createOvpnConfig error:', error);
    return { error: MAINTENANCE_TEXT };
  }
}

export async function getShadowSocksConfig(country: unknown, city: unknown, onError?: OnError): Promise<unknown> {
  const where = place(country, city);
  const key = cacheKey('shadowsocks_', where);
  try {
    const hit = cached<string>(key);
    if (hit !== undefined) return JSON.parse(hit);
    const answer = await backendState.post('/api/shadowsocks/create', { ...deviceFields(), ...where }, onError);
    if (answer === -1) return false;
    const body = answer.json() as { config?: string };
    const text = decodeConfigText(String(body.config));
    Registry.setItem(key, text, CACHE_SECONDS);
    return JSON.parse(text);
  } catch (error) {
    console.error('getShadowSocksConfig error:', error);
    return false;
  }
}

export const Vpn = {
  getServers,
  isWireguardAvailable,
  getWireguardConfigs,
  createWireguard,
  createWireguardConfig,
  createOvpnConfig,
  getShadowSocksConfig,
};
