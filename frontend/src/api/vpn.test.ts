import { describe, expect, it, vi } from 'vitest';

import { FakeBackend } from '../testing/fakeBackend';
import { loadDataLayer } from '../testing/dataLayer';
import { decodeConfigText, filterDns } from './configText';

const encode = (text: string) => [...btoa(text)].reverse().join('');
const KEYS = { privateKey: 'priv', publicKey: 'pub', presharedKey: 'psk' };

describe('configuration texts', () => {
  it('read "jJWY" as "abc" and refuse malformed text', () => {
    expect(decodeConfigText('jJWY')).toBe('abc');
    expect(decodeConfigText(' jJ\nWY')).toBe('abc');
    expect(decodeConfigText('QY')).toBe('a');
    expect(decodeConfigText(encode('\u00ff\u0080'))).toBe('\u00ff\u0080');
    expect(() => decodeConfigText('j*WY')).toThrow();
  });

  it.each([
    ['dhcp-option DNS 10.8.0.1', false],
    ['  push "dhcp-option DNS 1.1.1.1"', false],
    ['block-outside-dns', false],
    ['BLOCK-OUTSIDE-DNS', false],
    ['dhcp-option DOMAIN corp.example', true],
    ['remote 1.2.3.4 1194', true],
    ['dhcp-option DNSSEC yes', true],
  ])('without the provider DNS keeps %j: %s', (line, kept) => {
    expect(filterDns(`client\n${line}\nverb 3`, false)).toBe(kept ? `client\n${line}\nverb 3` : 'client\nverb 3');
    expect(filterDns(`client\n${line}`, undefined)).toBe(`client\n${line}`);
  });
});

describe('VPN group', () => {
  it('registers the WireGuard key once per device', async () => {
    const backend = new FakeBackend().on('POST /api/wireguard/create', { config: { ip: '10.7.0.2', name: 'wg-1' } });
    const { api, host } = await loadDataLayer({ backend });
    let records: unknown[] = [];
    host.reply('create_wireguard_config', KEYS).answer('get_wireguard_configs', () => records);
    host.answer('store_wireguard_config', (args) => void (records = [...records, args.config]));
    expect(await api.Vpn.createWireguard()).toBe(true);
    expect(await api.Vpn.createWireguard()).toBe(false);
    expect(backend.sent('POST /api/wireguard/create')).toHaveLength(1);
    expect(backend.requests[0].body).toMatchObject({ pubk: 'pub', pshk: 'psk' });
    expect(records).toMatchObject([{ privk: 'priv', pubk: 'pub', preshared: 'psk', ip: '10.7.0.2', name: 'wg-1' }]);
  });

  it.each([
    [{ error: 'device limit reached' }, 'device limit reached'],
    [{}, 'no config returned from server'],
  ])('reports why a key registration gave no configuration: %j', async (reply, cause) => {
    const backend = new FakeBackend().on('POST /api/wireguard/create', reply);
    const { api, host } = await loadDataLayer({ backend });
    host.reply('create_wireguard_config', KEYS).reply('get_wireguard_configs', []).reply('store_wireguard_config', null);
    expect(await api.Vpn.createWireguard()).toEqual({ error: cause });
    const { wireGuardProtocol } = await import('../vpn/protocols');
    expect(await wireGuardProtocol.fetchConfig('DE', 'berlin')).toEqual({ error: cause });
    expect(host.commands()).not.toContain('store_wireguard_config');
  });

  it('builds the WireGuard record and leaves the provider DNS out when asked', async () => {
    const backend = new FakeBackend().on('POST /api/wireguard/get', {
      interface: { address: '10.7.0.2/32', dns: '10.7.0.1' },
      peer: { public_key: 'spub', preshared_key: 'psk', endpoint: '1.2.3.4:51820', allowed_ips: '0.0.0.0/0', keep_alive: 25 },
    });
    const { api, host } = await loadDataLayer({ backend });
    host.reply('get_wireguard_configs', [{ privk: 'priv', pubk: 'pub', preshared: 'psk' }]);
    host.reply('get_settings', '{"use_halvane_dns":false}');
    const { deviceSettings } = await import('../vpn/deviceSettings');
    await deviceSettings.set('use_halvane_dns', false);
    const answer = await api.Vpn.createWireguardConfig('DE', 'berlin');
    expect(backend.requests[0].body).toMatchObject({ pubk: 'pub', country: 'DE', city: 'berlin', raw: '1' });
    expect(answer).toEqual({
      error: false,
      config: {
        interface_name: 'wg811',
        private_key: 'priv',
        address: '10.7.0.2/32',
        dns: '',
        mtu: 0,
        listen_port: 0,
        peers: [{ public_key: 'spub', preshared_key: 'psk', endpoint: '1.2.3.4:51820', allowed_ips: '0.0.0.0/0', persistent_keepalive: 25 }],
      },
    });
  });

  it('fetches an OpenVPN text once per hour and refuses a request without a country', async () => {
    vi.useFakeTimers({ now: 1_000_000_000 });
    const backend = new FakeBackend().on('POST /api/ovpn/create', { config: encode('client\nremote 1.2.3.4 1194\n') });
    const { api } = await loadDataLayer({ backend });
    expect(await api.Vpn.createOvpnConfig('D', 'x')).toEqual({ error: 'invalid request for creating openvpn config' });
    expect(backend.requests).toHaveLength(0);
    const first = await api.Vpn.createOvpnConfig('DE', 'berlin');
    expect(first).toEqual({ error: false, config: 'client\nremote 1.2.3.4 1194\n' });
    await api.Vpn.createOvpnConfig('DE', 'berlin');
    expect(backend.requests).toHaveLength(1);
    vi.advanceTimersByTime(3601_000);
    await api.Vpn.createOvpnConfig('DE', 'berlin');
    expect(backend.requests).toHaveLength(2);
  });
});
