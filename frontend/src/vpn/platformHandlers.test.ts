import { describe, expect, it, vi } from 'vitest';

import { FakeHost, settle } from '../testing/fakeHost';
import { VPN_STATE_CONNECTED, VPN_STATE_CONNECTING, VPN_STATE_DISCONNECTED } from './constants';

async function loadWithHost() {
  const host = new FakeHost().install();
  const handlers = await import('./platformHandlers');
  await settle();
  const changes = vi.fn();
  handlers.addOnStateChangeCallback(changes);
  return { host, handlers, changes };
}

describe('platform handlers', () => {
  it('register their two listeners when loaded inside the program', async () => {
    const { host } = await loadWithHost();
    expect([host.listenerCount('SetConnectionInfo'), host.listenerCount('vpn://connection-state')]).toEqual([1, 1]);
  });

  it.each([
    ['connected', { state: 'connected', connected_at: 1700, connected_to: '10.0.0.1' }, VPN_STATE_CONNECTED, 1_700_000, '10.0.0.1', 1],
    ['connecting without a start', { connection_state: 'CONNECTING', ip: 'de-fra' }, VPN_STATE_CONNECTING, -1, 'de-fra', 1],
    ['connected from JSON text', JSON.stringify({ state: 'CONNECTED', connectedAt: 5, server: 'nl' }), VPN_STATE_CONNECTED, 5000, 'nl', 1],
    ['a server that looks like JSON', { state: 'CONNECTED', connected_at: 5, connected_to: ' {"ip":1}' }, VPN_STATE_CONNECTED, 5000, 'previous', 1],
    ['an empty server', { state: 'CONNECTING', connected_at: -1, connected_to: '' }, VPN_STATE_CONNECTING, -1, 'previous', 1],
    ['connected without a start', { state: 'CONNECTED', connected_at: -1, connected_to: 'x' }, 'unchanged', -1, '', 0],
    ['connected at an unreadable time', { state: 'CONNECTED', connected_at: 'soon', connected_to: 'x' }, 'unchanged', -1, '', 0],
    ['disconnected', { state: 'DISCONNECTED', connected_at: 9, connected_to: 'x' }, VPN_STATE_DISCONNECTED, -1, '', 1],
  ])('SetConnectionInfo: %s', async (_name, payload, state, at, server, runs) => {
    const { host, handlers, changes } = await loadWithHost();
    handlers.setConnectionState(VPN_STATE_CONNECTING);
    handlers.setCurrentServer('previous');
    host.emit('SetConnectionInfo', payload);
    expect(handlers.getConnectionState()).toBe(state === 'unchanged' ? VPN_STATE_CONNECTING : state);
    expect(handlers.getConnectedAt()).toBe(at);
    expect(handlers.getCurrentServer()).toBe(server);
    expect(changes).toHaveBeenCalledTimes(runs);
    await settle();
    const stored = localStorage.getItem('backendconnectiontimestamp');
    expect(stored).toBe(state === VPN_STATE_CONNECTED ? String(at) : null);
  });

  it('follows connection-state texts, ignoring a repeat, and never touches the server', async () => {
    vi.useFakeTimers({ now: 42_000 });
    const { host, handlers, changes } = await loadWithHost();
    handlers.setCurrentServer('de-fra');
    host.emit('vpn://connection-state', 'CONNECTING');
    host.emit('vpn://connection-state', 'CONNECTING');
    expect([handlers.getConnectionState(), changes.mock.calls.length]).toEqual([VPN_STATE_CONNECTING, 1]);
    host.emit('vpn://connection-state', 'CONNECTED');
    expect([handlers.getConnectionState(), handlers.getConnectedAt()]).toEqual([VPN_STATE_CONNECTED, 42_000]);
    host.emit('vpn://connection-state', 'RECONNECTING');
    expect([handlers.getConnectionState(), changes.mock.calls.length]).toEqual([VPN_STATE_CONNECTED, 3]);
    host.emit('vpn://connection-state', 'DISCONNECTED');
    expect([handlers.getConnectionState(), handlers.getConnectedAt()]).toEqual([VPN_STATE_DISCONNECTED, -1]);
    expect(handlers.getCurrentServer()).toBe('de-fra');
    await settle();
    expect(localStorage.getItem('backendconnectiontimestamp')).toBe('42000');
  });

  it('switches on connecting at start with the first connection ever, and never again', async () => {
    const { host } = await loadWithHost();
    host.reply('get_settings', null).reply('set_settings', null);
    host.emit('vpn://connection-state', 'CONNECTED');
    await settle();
    expect(host.invokes.filter((call) => call.cmd === 'set_settings').map((call) => call.args)).toEqual([
      { key: 'device_settings', value: '{"connect_appstart":true}' },
    ]);
    expect(localStorage.getItem('first_connection_done')).toBe('true');
    const { deviceSettings } = await import('./deviceSettings');
    await deviceSettings.set('connect_appstart', false);
    host.emit('vpn://connection-state', 'DISCONNECTED');
    host.emit('vpn://connection-state', 'CONNECTED');
    await settle();
    expect(deviceSettings.get('connect_appstart')).toBe(false);
  });

  it('runs every callback in order, past one that fails, and moves a re-added one to the end', async () => {
    const { handlers } = await loadWithHost();
    const order: string[] = [];
    const a = () => order.push('a');
    const failing = () => {
      throw new Error('boom');
    };
    const b = () => order.push('b');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    handlers.addOnStateChangeCallback(a);
    handlers.addOnStateChangeCallback(failing);
    handlers.addOnStateChangeCallback(b);
    handlers.addOnStateChangeCallback(a);
    handlers.triggerStateChange();
    handlers.removeOnStateChangeCallback(b);
    handlers.triggerStateChange();
    expect(order).toEqual(['b', 'a', 'a']);
  });
});
