// Connection management: which server is used, which protocol, and the tunnel commands that
// start and stop it. A connect generation lets a start that was overtaken by a later connect or
// a disconnect drop its result.
import { User } from '../account/user';
import { BackendStateStore } from '../api/BackendStateStore';
import {
  Dialog,
  getOpenVpnStatus,
  getWireguardStatus,
  isDesktopHost,
  RegisterEventHandler,
  setCurrentServer as tellCurrentServer,
  showNotification,
} from '../bridge';
import { Registry } from '../registry';
import { STORAGE_KEYS } from '../storage/keys';
import { deleteItemAsync, getItemAsync, setItemAsync } from '../storage/localStore';
import { connectionStore } from '../stores';
import { VPN_STATE_CONNECTED, VPN_STATE_CONNECTING, VPN_STATE_DISCONNECTED } from './constants';
import { deviceSettings } from './deviceSettings';
import * as holder from './platformHandlers';
import { BaseProtocol, resolveProtocol, resolveProtocolMode, ShadowsocksProtocol } from './protocols';
import { placeId, regionId, serverService, splitRegionId, type ServerEntry } from './serverService';

type Translate = (text: string, ...args: unknown[]) => string;
export type ConnectAnswer = [boolean, string];

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// What a refused Shadowsocks start answers; the user has been told already.
const SHADOWSOCKS_REFUSED = 'a shadowsocks connection could not be established';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

function notify(title: string, text: string): void {
  showNotification(title, text).catch((error: unknown) => console.error('showNotification error:', error));
}

// Whether the program reports a tunnel running (either protocol).
async function tunnelRunning(): Promise<boolean> {
  for (const status of [await getOpenVpnStatus(), await getWireguardStatus()]) {
    const payload = (status as { payload?: unknown } | null)?.payload;
    try {
      if (typeof payload === 'string' && JSON.parse(payload)?.running === true) return true;
    } catch {
      // An unreadable status says nothing about a tunnel.
    }
  }
  return false;
}

export class CConnectionManager {
  translate: Translate = (text) => text;
  private config: unknown = null;
  // The connected server's place, as protocols name it to the program.
  private place = '';
  private reconnectOnNextLink = false;
  private mode: 'wireguard' | 'openvpn' = 'wireguard';
  private active: BaseProtocol | null = null;
  private generation = 0;
  private serverBeforeLinkLoss: string | null = null;
  private autoConnecting: Promise<void> | null = null;

  constructor() {
    Registry.addEventListener('registry:_', () => this.takeTranslate());
    void this.connectIfAskedAtLastLaunch();
  }

  private takeTranslate(): void {
    const translate = Registry.getItem<Translate>('_');
    if (typeof translate === 'function') this.translate = translate;
  }

  private async connectIfAskedAtLastLaunch(): Promise<void> {
    if ((await getItemAsync(STORAGE_KEYS.establishConnectionOnNextLaunch)) !== 1) return;
    await deleteItemAsync(STORAGE_KEYS.establishConnectionOnNextLaunch);
    await this.connectToRandom();
  }

  initialize(mode?: 'wireguard' | 'openvpn'): void {
    if (Registry.isInitialised) this.takeTranslate();
    this.mode = mode ?? resolveProtocolMode();
  }

  setTranslation(translate: Translate): void {
    this.translate = translate;
  }

  private modeOf(protocol: BaseProtocol): 'wireguard' | 'openvpn' {
    return protocol instanceof ShadowsocksProtocol ? 'openvpn' : (protocol.name as 'wireguard' | 'openvpn');
  }

  private credentials() {
    return { username: User.userName, password: User.userNamePassword.password };
  }

  private reset(): void {
    this.place = '';
    holder.setConnectedAt(-1);
    holder.setCurrentServer('');
    holder.setConnectionState(VPN_STATE_DISCONNECTED);
    void deleteItemAsync(STORAGE_KEYS.connectedRegion);
    holder.triggerStateChange();
  }

  private forgetConnection(): void {
    this.active = null;
    this.config = null;
    this.reset();
  }

  willConnect(): void {
    holder.setConnectionState(VPN_STATE_CONNECTING);
    holder.triggerStateChange();
  }

  private async confirmDisconnect(): Promise<boolean> {
    const _ = this.translate;
    let yes = false;
    await Dialog(_('Permission needed'), _('do you want to disconnect your current connection?'), [
      { text: _('Yes'), onPress: () => (yes = true) },
      { text: _('No'), style: 'cancel' },
    ]);
    return yes;
  }

  // Any failure after the checks answers [false, message] and leaves no half-made connection:
  // no server is named and the state is disconnected again (unless a later connect or a
  // disconnect took over meanwhile).
  async connectToServer(server: ServerEntry | null | undefined, force = false): Promise<ConnectAnswer> {
    if (!server) return [false, 'no server'];
    if (!server['country-iso-code'] || !server.city) return [false, 'invalid server'];
    if (!User.hasData) return [false, 'no user data'];
    this.generation++;
    let generation = this.generation;
    try {
      if (this.isConnected()) {
        if (!force && !(await this.confirmDisconnect())) return [false, 'user denied disconnection'];
        await this.disconnect();
        await sleep(100);
        generation = this.generation;
      }
      const id = regionId(server);
      const protocol = resolveProtocol(this.translate);
      this.mode = this.modeOf(protocol);
      this.active = protocol;
      const result = await protocol.fetchConfig(server['country-iso-code'], server.city);
      if (result.error !== false) return this.connectFailed(generation, result.error);
      this.config = result.config;
      this.place = placeId(server);
      holder.setCurrentServer(id);
      void setItemAsync(STORAGE_KEYS.connectedRegion, id);
      const failure = await this.executeConnect();
      return failure === null ? [true, ''] : this.connectFailed(generation, failure);
    } catch (error) {
      console.error('ConnectionManager Exception: ', error);
      return this.connectFailed(generation, errorText(error));
    }
  }

  private connectFailed(generation: number, message: string): ConnectAnswer {
    if (this.generation === generation) this.forgetConnection();
    return [false, message];
  }

  // Starts the tunnel towards the current server, fetching a configuration when none is kept.
  // Answers why the start failed, or null (also when a later connect or a disconnect overtook it).
  private async executeConnect(): Promise<string | null> {
    const generation = this.generation;
    const id = holder.getCurrentServer();
    const protocol = this.active ?? (this.active = resolveProtocol(this.translate));
    this.mode = this.modeOf(protocol);
    try {
      if (!this.config) {
        const { country, city } = splitRegionId(id);
        const result = await protocol.fetchConfig(country, city);
        if (this.generation !== generation) return null;
        if (result.error !== false) return result.error;
        this.config = result.config;
      }
      this.willConnect();
      const connectedAt = Date.now();
      holder.setConnectedAt(connectedAt);
      const started = await protocol.connect(this.config, this.credentials(), this.place || id);
      if (this.generation !== generation) {
        console.warn('ConnectionManager: stale connect resolved for', id, '— ignoring');
        return null;
      }
      if (started === false && protocol instanceof ShadowsocksProtocol) {
        holder.setConnectionState(VPN_STATE_DISCONNECTED);
        holder.triggerStateChange();
        return SHADOWSOCKS_REFUSED;
      }
      await setItemAsync(STORAGE_KEYS.connectionTimestamp, connectedAt);
      return null;
    } catch (error) {
      if (this.generation !== generation) return null;
      console.error('ConnectionManager Exception: ', error);
      this.forgetConnection();
      return errorText(error);
    }
  }

  async connect(): Promise<void> {
    await this.executeConnect();
  }

  async connectToRandom(country?: string): Promise<ServerEntry | false> {
    const server = await serverService.selectRandom(country);
    if (!server) return false;
    const [ok] = await this.connectToServer(server, true);
    return ok ? server : false;
  }

  async disconnect(): Promise<void> {
    this.generation++;
    const protocol = this.active ?? resolveProtocol(this.translate);
    try {
      await protocol.disconnect();
    } finally {
      this.forgetConnection();
    }
  }

  // The program reports the daemon link gone while a tunnel was shown: forget it locally.
  setDisconnected(): void {
    if (this.isConnected() || this.isConnecting()) {
      this.reconnectOnNextLink = true;
      notify(
        this.translate('VPN Connection lost'),
        this.translate('The VPN connection was lost, we will try to reconnect in a few seconds'),
      );
    }
    tellCurrentServer(null).catch((error: unknown) => console.error('setCurrentServer error:', error));
    this.forgetConnection();
  }

  // Connects at start (device setting "connect_appstart") or after a lost link, but never over
  // a tunnel the program reports running. Overlapping calls share one run.
  autoConnect(): Promise<void> {
    this.autoConnecting ??= this.runAutoConnect().finally(() => {
      this.autoConnecting = null;
    });
    return this.autoConnecting;
  }

  private async runAutoConnect(): Promise<void> {
    const connectAtStart = deviceSettings.get('connect_appstart') === true && !this.isConnected();
    if (!connectAtStart && !this.reconnectOnNextLink) return;
    if (isDesktopHost() && (await tunnelRunning())) return;
    if (connectAtStart) {
      await this.connectToRandom();
      return;
    }
    notify(this.translate('Connection will be restored'), this.translate('We will try to restore the connection now'));
    this.reconnectOnNextLink = false;
    await this.connectToRandom();
  }

  // The daemon link as the program reports it. A drop only remembers the server shown; when the
  // link returns, the program is asked for the tunnel: a tunnel still up is left alone, one that
  // went down is started again towards the same server.
  async handleBackendLink(connected: boolean): Promise<void> {
    if (!connected) {
      if (this.isConnected() || this.isConnecting()) this.serverBeforeLinkLoss = holder.getCurrentServer();
      return;
    }
    if (connectionStore.getState().hasUserWishedDisconnect) {
      this.serverBeforeLinkLoss = null;
      return;
    }
    const server = this.serverBeforeLinkLoss;
    if (server === null) return this.autoConnect();
    this.serverBeforeLinkLoss = null;
    if (await tunnelRunning()) return;
    const _ = this.translate;
    notify(_('VPN Connection lost'), _('The VPN connection was lost, we will try to reconnect in a few seconds'));
    this.forgetConnection();
    const entry = server ? await serverService.getServerData(server) : null;
    if (entry) {
      const [ok] = await this.connectToServer(entry, true);
      if (ok) return;
    }
    await this.connectToRandom(server ? splitRegionId(server).country : undefined);
  }

  async handleReconnectFailed(_payload?: unknown): Promise<void> {
    const _ = this.translate;
    notify(_('Server unreachable'), _('Switching to a different server...'));
    const current = holder.getCurrentServer();
    if (current) {
      const entry = await serverService.getServerData(current);
      if (entry?.['country-iso-code'] && entry.city) {
        const [ok] = await this.connectToServer(entry, true);
        if (ok) return;
      }
      // The entry's own country: a region id made from a subdomain does not carry it.
      const country = entry?.['country-iso-code'] ?? splitRegionId(current).country;
      if (await this.connectToRandom(country)) return;
    }
    if (await this.connectToRandom()) return;
    this.reconnectOnNextLink = false;
    this.forgetConnection();
    notify(_('VPN Connection failed'), _('No servers are currently available for reconnection. Please try again later.'));
  }

  scheduleReconnect(): Promise<void> {
    return setItemAsync(STORAGE_KEYS.establishConnectionOnNextLaunch, 1);
  }

  isConnected = () => holder.getConnectionState() === VPN_STATE_CONNECTED;
  isConnecting = () => holder.getConnectionState() === VPN_STATE_CONNECTING;
  isConnectedTo = (id: string) => this.isConnected() && holder.getCurrentServer() === id;
  isConnectingTo = (id: string) => this.isConnecting() && holder.getCurrentServer() === id;
  canConnect = () => holder.getCurrentServer() === '';
  connectedServer = () => holder.getCurrentServer();
  connectionMode = () => this.mode;
  connectedMsec = () => (holder.getConnectedAt() === -1 ? -1 : Date.now() - holder.getConnectedAt());

  getConnectionState() {
    const state = holder.getConnectionState();
    const connectedAt = holder.getConnectedAt();
    return {
      CONNECTION_STATE: state === VPN_STATE_CONNECTING ? 'connecting' : state === VPN_STATE_CONNECTED ? 'connected' : 'disconnected',
      connectedTo: holder.getCurrentServer(),
      connectionTime: connectedAt === -1 ? 0 : connectedAt - 2,
      connectionMode: this.mode,
    } as const;
  }

  onStateChange = (callback: () => void) => holder.addOnStateChangeCallback(callback);
  offStateChange = (callback: () => void) => holder.removeOnStateChangeCallback(callback);
  addIgnoredServer = serverService.addIgnoredServer;
  removeIgnoredServer = serverService.removeIgnoredServer;
  ignoredServers = serverService.ignoredServers;
  serverService = serverService;
}

export const ConnectionManager = new CConnectionManager();

// The program gave up reconnecting: another server is picked.
export function handleReconnectFailedEvent(payload: unknown): Promise<void> {
  let parsed: unknown = {};
  if (typeof payload === 'string') {
    try {
      parsed = JSON.parse(payload === '' ? '{}' : payload);
    } catch {
      console.error('ReconnectFailed payload parse error');
    }
  } else if (payload && typeof payload === 'object') {
    parsed = payload;
  }
  return ConnectionManager.handleReconnectFailed(parsed);
}

RegisterEventHandler('ReconnectFailed', (_info, payload) => void handleReconnectFailedEvent(payload));
BackendStateStore.addBackendObserver((connected) => void ConnectionManager.handleBackendLink(connected));
