// The tunnel protocols the page can start: WireGuard, OpenVPN, and OpenVPN through Shadowsocks.
import { Vpn, type ConfigAnswer } from '../api/vpn';
import { Dialog, setCurrentServer, showNotification, startShadowSocks, startVPN, stopShadowSocks, stopVPN } from '../bridge';
import { deviceSettings } from './deviceSettings';
import { splitRegionId } from './serverService';

export interface Credentials {
  username?: string;
  password?: string;
}

type Translate = (text: string, ...args: unknown[]) => string;

const START_PAUSE_MS = 500;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export class BaseProtocol {
  get name(): string {
    throw new Error('BaseProtocol.name not implemented');
  }
  fetchConfig(_country: string, _city: string): Promise<ConfigAnswer<unknown>> {
    throw new Error('BaseProtocol.fetchConfig not implemented');
  }
  connect(_config: unknown, _credentials: Credentials, _place: string): Promise<unknown> {
    throw new Error('BaseProtocol.connect not implemented');
  }
  disconnect(): Promise<unknown> {
    throw new Error('BaseProtocol.disconnect not implemented');
  }
  getCurrentState(): unknown {
    throw new Error('BaseProtocol.getCurrentState not implemented');
  }
}

function nameServer(place: string): void {
  setCurrentServer(place).catch((error: unknown) => console.error('setCurrentServer error:', error));
}

export class WireGuardProtocol extends BaseProtocol {
  override get name() {
    return 'wireguard';
  }
  // The key is registered once per device; a failed registration reports its cause.
  override async fetchConfig(country: string, city: string): Promise<ConfigAnswer<unknown>> {
    const registered = await Vpn.createWireguard();
    if (typeof registered === 'object' && registered.error) return { error: registered.error };
    return Vpn.createWireguardConfig(country, city);
  }
  override async connect(config: unknown, _credentials: Credentials, place: string) {
    nameServer(place);
    const result = await startVPN({ ovpnString: config }, 'wireguard');
    await sleep(START_PAUSE_MS);
    return result;
  }
  override async disconnect() {
    await stopVPN('wireguard');
    await setCurrentServer(null);
  }
}

export class OpenVpnProtocol extends BaseProtocol {
  override get name() {
    return 'openvpn';
  }
  override fetchConfig(country: string, city: string) {
    return Vpn.createOvpnConfig(country, city);
  }
  override async connect(config: unknown, credentials: Credentials, place: string) {
    nameServer(place);
    const result = await startVPN(
      { ovpnString: config, username: credentials.username || 'x', password: credentials.password || 'x' },
      'openvpn',
    );
    await sleep(START_PAUSE_MS);
    return result;
  }
  override async disconnect() {
    await stopVPN('openvpn');
    await setCurrentServer(null);
  }
}

// Points an OpenVPN text at the local Shadowsocks port: the "route" and "socks-proxy" lines go
// with their line feeds (only directives named exactly so; a last line without a line feed
// stays), the proxy and a route to the server past the tunnel come last.
export function rewriteForShadowsocks(text: string, port: number): string {
  const lines = text.split(/(?<=\n)/);
  const remote = lines.find((line) => /^remote\s/.test(line));
  const host = remote?.replace(/^remote\s+/, '').trim().split(/\s+/)[0] || null;
  const kept = lines.filter((line) => !(line.endsWith('\n') && /^(route|socks-proxy)\s/.test(line)));
  let rewritten = `${kept.join('')}\nsocks-proxy 127.0.0.1 ${port}\n`;
  if (host) rewritten += `route ${host} 255.255.255.255 net_gateway`;
  return rewritten;
}

export class ShadowsocksProtocol extends BaseProtocol {
  constructor(
    private readonly wrapped: OpenVpnProtocol,
    private readonly translate: Translate,
  ) {
    super();
  }
  override get name() {
    return 'openvpn+shadowsocks';
  }
  override fetchConfig(country: string, city: string) {
    return this.wrapped.fetchConfig(country, city);
  }
  // False when the local proxy could not be started or the start failed (the caller resets the
  // state).
  override async connect(config: unknown, credentials: Credentials, place: string): Promise<unknown> {
    try {
      const { country, city } = splitRegionId(place);
      const shadowsocks = await Vpn.getShadowSocksConfig(country, city);
      const started = await startShadowSocks(shadowsocks);
      const port = started && typeof started === 'object' ? started.port : undefined;
      if (port === undefined || port === -1) {
        const _ = this.translate;
        if (port === -1) void showNotification(_('Error'), _('a shadowsocks connection could not be established'));
        else void Dialog(_('Error'), _('a configuration could not be loaded, please try again in a few seconds'));
        return false;
      }
      return await this.wrapped.connect(rewriteForShadowsocks(String(config), port), credentials, place);
    } catch (error) {
      console.error('ShadowsocksProtocol.connect error:', error);
      return false;
    }
  }
  override async disconnect() {
    await this.wrapped.disconnect();
    await stopShadowSocks();
  }
}

export const wireGuardProtocol = new WireGuardProtocol();
export const openVpnProtocol = new OpenVpnProtocol();

export function resolveProtocolMode(): 'wireguard' | 'openvpn' {
  if (!Vpn.isWireguardAvailable()) return 'openvpn';
  const chosen = deviceSettings.get('vpn_protocol');
  if (chosen && chosen !== 'WIREGUARD') return 'openvpn';
  return 'wireguard';
}

export function resolveProtocol(translate: Translate): BaseProtocol {
  if (resolveProtocolMode() === 'wireguard') return wireGuardProtocol;
  if (deviceSettings.get('shadowsocks')) return new ShadowsocksProtocol(openVpnProtocol, translate);
  return openVpnProtocol;
}
