import { describe, expect, it, vi } from 'vitest';

import { FakeBackend, type SeenRequest } from '../testing/fakeBackend';
import { hostWithSystem, loadDataLayer, stored } from '../testing/dataLayer';
import { settle } from '../testing/fakeHost';

const SERVERS = [
  {
    ip: '1.1.1.1',
    'country-iso-code': 'DE',
    city: 'Frankfurt',
    locations: [{ ip: '1.1.1.2', 'country-iso-code': 'DE', city: 'Frankfurt am Main', subdomain: 'DE-fra-1' }],
  },
  { ip: '2.2.2.1', 'country-iso-code': 'FR', city: 'Paris', locations: [{ ip: '2.2.2.2', 'country-iso-code': 'FR', city: 'Paris' }] },
];
const INTERFACE = {
  interface: { address: '10.7.0.2/32', dns: '10.7.0.1' },
  peer: { public_key: 'spub', preshared_key: 'psk', endpoint: '1.2.3.4:51820', allowed_ips: '0.0.0.0/0', keep_alive: 25 },
};
const USER = { auth_token: 'tok-1', user: { id: 3, name: 'Bob', email: 'bob@example.org' }, 'user._.email': 'bob@example.org' };

function status(running: boolean) {
  return { success: true, payload: JSON.stringify({ running }) };
}

// The backend's configuration texts: reversed standard Base64 of the bytes.
const configText = (text: string) => [...btoa(text)].reverse().join('');

async function loadManager(options: { interfaceFor?: (request: SeenRequest) => unknown; running?: boolean } = {}) {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const backend = new FakeBackend()
    .on('GET /api/appconfig.json', { data: { server: SERVERS } })
    .on('POST /api/wireguard/get', options.interfaceFor ?? INTERFACE)
    .on('POST /api/ovpn/create', { config: configText('client\nremote 1.2.3.4 1194\n') })
    .on('POST /api/shadowsocks/create', { config: configText('{"server":"1.2.3.4","server_port":8388}') })
    .on('POST /api/auth/verify_token', { status: 'ok' });
  let running = options.running ?? false;
  const host = hostWithSystem()
    .reply('get_wireguard_configs', [{ privk: 'priv', pubk: 'pub', preshared: 'psk' }])
    .reply('get_app_data_dir', '/data')
    .reply('wireguard_start', { success: true, message: '' })
    .reply('wireguard_stop', { success: true, message: '' })
    .reply('openvpn_start', { success: true, message: '' })
    .reply('openvpn_stop', { success: true, message: '' })
    .reply('shadowsocks_start', { port: 1080 })
    .reply('shadowsocks_stop', { success: true, message: '' })
    .reply('set_vpn_state', null)
    .answer('wireguard_status', () => status(running))
    .answer('openvpn_status', () => status(false));
  const layer = await loadDataLayer({ backend, host, storage: USER });
  await layer.api.BackendStateStore.reload(true);
  const { User } = await import('../account/user');
  await User.initialize();
  const vpn = await import('./index');
  const { connectionStore } = await import('../stores');
  await vi.waitFor(() => expect(User.hasData).toBe(true));
  host.invokes.length = 0;
  backend.requests.length = 0;
  const setRunning = (value: boolean) => (running = value);
  return { ...layer, ...vpn, connectionStore, setRunning };
}

const regionOf = (city: string) => `RO:${city.toLowerCase().replace(/[^a-z0-9]/g, '_')}`;
const starts = (host: { invokes: { cmd: string; args: Record<string, unknown> }[] }) =>
  host.invokes.filter((call) => call.cmd === 'wireguard_start');
const notifications = (host: { invokes: { cmd: string; args: Record<string, unknown> }[] }) =>
  host.invokes.filter((call) => call.cmd === 'show_notification').map((call) => call.args.title);

describe('server entries', () => {
  it.each([
    [{ subdomain: 'DE-fra.1', 'country-iso-code': 'DE', city: 'x' }, 'de_fra_1', { country: 'de', city: 'fra_1' }],
    [{ 'country-iso-code': 'DE', city: 'Frankfurt am Main' }, 'DE:frankfurt_am_main', { country: 'DE', city: 'frankfurt_am_main' }],
  ])('%j has the region id %s', async (entry, id, split) => {
    const { regionId, splitRegionId } = await import('./serverService');
    expect(regionId(entry)).toBe(id);
    expect(splitRegionId(id)).toEqual(split);
  });
});

describe('connecting', () => {
  it.each([
    ['no server', null, 'no server'],
    ['no country', { city: 'Paris' }, 'invalid server'],
    ['no city', { 'country-iso-code': 'FR' }, 'invalid server'],
  ])('refuses %s before anything is sent', async (_case, server, message) => {
    const { ConnectionManager, host, backend } = await loadManager();
    expect(await ConnectionManager.connectToServer(server as never)).toEqual([false, message]);
    expect([host.invokes, backend.requests]).toEqual([[], []]);
  });

  it('starts WireGuard towards the server, naming it to the program', async () => {
    const { ConnectionManager, host } = await loadManager();
    expect(await ConnectionManager.connectToServer(SERVERS[1].locations[0])).toEqual([true, '']);
    expect(host.invokes.find((call) => call.cmd === 'set_current_server')?.args).toEqual({ server_ip: 'FR:paris' });
    expect(starts(host)[0].args.config).toMatchObject({ interface_name: 'wg811', private_key: 'priv', resource_path: '/data' });
    expect([ConnectionManager.connectedServer(), stored('connected_region')]).toEqual(['FR:paris', 'FR:paris']);
  });

  // The tray's list holds the servers by place, not by subdomain: a random pick once left the
  // tooltip without a server.
  it('names a random server to the program by its place', async () => {
    const { ConnectionManager, host } = await loadManager();
    expect(await ConnectionManager.connectToRandom('DE')).toMatchObject({ subdomain: 'DE-fra-1' });
    expect(host.invokes.find((call) => call.cmd === 'set_current_server')?.args).toEqual({ server_ip: 'DE:frankfurt_am_main' });
    expect(ConnectionManager.connectedServer()).toBe('de_fra_1');
  });

  it('asks before replacing a connection, and keeps it when the user says no', async () => {
    const { ConnectionManager, host } = await loadManager();
    await ConnectionManager.connectToServer(SERVERS[1].locations[0]);
    host.emit('vpn://connection-state', 'CONNECTED');
    host.reply('show_dialog', false);
    expect(await ConnectionManager.connectToServer(SERVERS[0].locations[0])).toEqual([false, 'user denied disconnection']);
    expect(host.commands()).not.toContain('wireguard_stop');
    host.reply('show_dialog', true);
    expect(await ConnectionManager.connectToServer(SERVERS[0].locations[0])).toEqual([true, '']);
    expect(host.commands().filter((cmd) => cmd === 'wireguard_stop')).toHaveLength(1);
    expect(ConnectionManager.connectedServer()).toBe('de_fra_1');
  });

  // A city outside Latin-1 once threw from the cache key and left the record "connecting".
  describe.each([
    ['WireGuard', {}, ['wireguard_start']],
    ['OpenVPN', { vpn_protocol: 'OPENVPN' }, ['openvpn_start']],
    ['Shadowsocks', { vpn_protocol: 'OPENVPN', shadowsocks: true }, ['shadowsocks_start', 'openvpn_start']],
  ])('through %s', (_protocol, settings, commands) => {
    it.each(['Bucureşti', 'São Paulo', 'Zürich', 'Kraków', '東京'])('starts towards %s, twice from one fetch', async (city) => {
      const { host, backend, connectionActions, connectionStore, deviceSettings } = await loadManager();
      for (const [key, value] of Object.entries(settings)) await deviceSettings.set(key, value);
      const server = { ip: '9.9.9.9', 'country-iso-code': 'RO', city };
      for (let round = 0; round < 2; round++) {
        host.invokes.length = 0;
        expect(await connectionActions.setServer(server, true)).toEqual([true, '']);
        expect(connectionStore.getState()).toMatchObject({ connectionState: 'connecting', connectedTo: regionOf(city) });
        expect(host.commands().filter((cmd) => cmd.endsWith('_start'))).toEqual(commands);
      }
      // The OpenVPN and Shadowsocks texts come from the cache the second time; the Shadowsocks
      // place is read back from the region id.
      const asked = (path: string) => backend.sent(`POST ${path}`).map((request) => (request.body as { city: string }).city);
      expect([asked('/api/wireguard/get'), asked('/api/ovpn/create'), asked('/api/shadowsocks/create')]).toEqual(
        commands[0] === 'wireguard_start' ? [[city, city], [], []] : [[], [city], commands.length === 2 ? [regionOf(city).slice(3)] : []],
      );
    });
  });

  it('answers a failure thrown on the way with its message and shows the connection gone', async () => {
    const { host, connectionActions, connectionStore, ConnectionManager } = await loadManager();
    host.reply('get_wireguard_configs', []).fail('create_wireguard_config', new Error('no key pair'));
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await connectionActions.setServer(SERVERS[1].locations[0], true)).toEqual([false, 'no key pair']);
    expect(connectionStore.getState()).toMatchObject({ connectionState: 'disconnected', connectedTo: '' });
    expect([ConnectionManager.isConnecting(), ConnectionManager.connectedServer(), starts(host)]).toEqual([false, '', []]);
    expect(logged).toHaveBeenCalledWith('ConnectionManager Exception: ', new Error('no key pair'));
  });

  it('reports the fetch error and names no server', async () => {
    const { ConnectionManager, host } = await loadManager({ interfaceFor: () => ({}) });
    expect(await ConnectionManager.connectToServer(SERVERS[1].locations[0])).toEqual([false, 'no config returned from server']);
    expect([ConnectionManager.connectedServer(), starts(host)]).toEqual(['', []]);
  });
});

describe('a reconnect failure', () => {
  it.each([
    [1, ['DE:Frankfurt am Main'], 'de_fra_1'],
    [2, ['DE:Frankfurt am Main', 'DE:Frankfurt am Main'], 'de_fra_1'],
    [4, ['DE:Frankfurt am Main', 'DE:Frankfurt am Main', 'any'], ''],
  ])('succeeding at attempt %i tries the same region, the same country, then any server', async (okAt, tried, server) => {
    let failures = 0;
    const { ConnectionManager, host, backend } = await loadManager({
      interfaceFor: () => (failures-- > 0 ? {} : INTERFACE),
    });
    await ConnectionManager.connectToServer(SERVERS[0].locations[0]);
    failures = okAt - 1;
    host.invokes.length = 0;
    backend.requests.length = 0;
    host.emit('vpn://reconnect-failed', '{"reason":"gave up"}');
    if (okAt === 4) await vi.waitFor(() => expect(notifications(host)).toHaveLength(2));
    else await vi.waitFor(() => expect(starts(host)).toHaveLength(1));
    await settle();
    const asked = backend.sent('POST /api/wireguard/get').map((request) => {
      const body = request.body as { country: string; city: string };
      return tried.length > 2 && request === backend.sent('POST /api/wireguard/get')[2] ? 'any' : `${body.country}:${body.city}`;
    });
    expect(asked).toEqual(tried);
    expect(notifications(host)).toEqual(okAt === 4 ? ['Server unreachable', 'VPN Connection failed'] : ['Server unreachable']);
    expect(ConnectionManager.connectedServer()).toBe(server);
  });
});

describe('the daemon link', () => {
  async function connected(running: boolean) {
    const loaded = await loadManager({ running });
    await loaded.ConnectionManager.connectToServer(SERVERS[1].locations[0]);
    loaded.host.emit('vpn://connection-state', 'CONNECTED');
    await settle();
    loaded.host.invokes.length = 0;
    return loaded;
  }

  it('leaves a tunnel that stayed up alone when the link returns', async () => {
    const { host, ConnectionManager } = await connected(true);
    host.emit('vpn://backend-connected', '0');
    host.emit('vpn://backend-connected', '1');
    await settle();
    expect(host.commands().filter((cmd) => cmd !== 'openvpn_status' && cmd !== 'wireguard_status')).toEqual([]);
    expect([ConnectionManager.isConnected(), ConnectionManager.connectedServer()]).toEqual([true, 'FR:paris']);
  });

  it('starts a tunnel that went down again towards the same server', async () => {
    const { host, ConnectionManager } = await connected(false);
    host.emit('vpn://backend-connected', '0');
    host.emit('vpn://backend-connected', '1');
    await vi.waitFor(() => expect(starts(host)).toHaveLength(1));
    expect(notifications(host)).toEqual(['VPN Connection lost']);
    expect(ConnectionManager.connectedServer()).toBe('FR:paris');
  });

  it('does not connect at start over a running tunnel, nor after the user disconnected', async () => {
    const { host, ConnectionManager, deviceSettings, connectionStore, setRunning } = await loadManager({ running: true });
    await deviceSettings.set('connect_appstart', true);
    await ConnectionManager.autoConnect();
    host.emit('vpn://backend-connected', '1');
    await settle();
    expect(starts(host)).toEqual([]);
    setRunning(false);
    connectionStore.getState().setHasUserWishedDisconnect(true);
    host.emit('vpn://backend-connected', '1');
    await settle();
    expect(starts(host)).toEqual([]);
    await ConnectionManager.autoConnect();
    await vi.waitFor(() => expect(starts(host)).toHaveLength(1));
  });
});

describe('the tray and the server events', () => {
  it('have their handlers registered once, however often the module is loaded', async () => {
    const { host } = await loadManager();
    await import('./index');
    await import('./trayHandlers');
    const count = (name: string) => host.listenerCount(name);
    expect([count('tray://start-request'), count('tray://navigate'), count('vpn://reconnect-failed')]).toEqual([1, 1, 1]);
    expect(count('tray://stop-request')).toBe(2);
  });


  it('starts towards the tray\'s country whatever its letter case, and not while connected', async () => {
    const { host, handleStartByTray, ConnectionManager } = await loadManager();
    await handleStartByTray('fr');
    expect(ConnectionManager.connectedServer()).toBe('FR:paris');
    host.emit('vpn://connection-state', 'CONNECTED');
    await handleStartByTray('DE');
    expect(starts(host)).toHaveLength(1);
    await handleStartByTray('zz');
    expect(notifications(host)).toEqual([]);
  });

  it('tells of a country without servers', async () => {
    const { host, handleStartByTray } = await loadManager();
    await handleStartByTray('it');
    expect(host.invokes.find((call) => call.cmd === 'show_notification')?.args).toEqual({
      title: 'VPN Connection failed',
      body: 'Failed to connect to a Server in Italy, please try again',
    });
  });

  it('ends the tunnel to a server that became unavailable, and only leaves others out', async () => {
    const { host, ConnectionManager, connectionActions, serverService } = await loadManager();
    await connectionActions.setServer(SERVERS[1].locations[0]);
    host.emit('vpn://connection-state', 'CONNECTED');
    connectionActions.copyConnectionState();
    await connectionActions.onServerUnavailable({ ip: '1.1.1.1' });
    expect([ConnectionManager.isConnected(), await serverService.selectRandom('DE')]).toEqual([true, false]);
    await connectionActions.onServerUnavailable({ ip: '2.2.2.1' });
    expect(ConnectionManager.isConnected()).toBe(false);
    expect(host.commands()).toContain('wireguard_stop');
    connectionActions.onServerAvailable({ ip: '1.1.1.1' });
    expect(await serverService.selectRandom('DE')).toMatchObject({ subdomain: 'DE-fra-1' });
  });
});

describe('Shadowsocks', () => {
  it.each([
    ['client\nremote vpn.example 1194 udp\nroute 10.0.0.0 255.0.0.0\nroute-gateway 10.8.0.1\nroute-delay 2\nsocks-proxy 1.2.3.4 1080\nverb 3\n',
      'client\nremote vpn.example 1194 udp\nroute-gateway 10.8.0.1\nroute-delay 2\nverb 3\n\nsocks-proxy 127.0.0.1 1080\nroute vpn.example 255.255.255.255 net_gateway'],
    ['client\nroute 10.0.0.0 255.0.0.0', 'client\nroute 10.0.0.0 255.0.0.0\nsocks-proxy 127.0.0.1 1080\n'],
    ['remote  a.example\nremote b.example\n', 'remote  a.example\nremote b.example\n\nsocks-proxy 127.0.0.1 1080\nroute a.example 255.255.255.255 net_gateway'],
  ])('rewrites %j', async (text, rewritten) => {
    const { rewriteForShadowsocks } = await import('./protocols');
    expect(rewriteForShadowsocks(text, 1080)).toBe(rewritten);
  });
});
