import { describe, expect, it, vi } from 'vitest';

import { FakeHost, settle } from '../testing/fakeHost';

const loadStores = () => import('./index');

describe('connection store', () => {
  it('moves through connect, connected, disconnect and disconnected and tells the program', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const host = new FakeHost().install().reply('set_vpn_state', null);
    const { connectionStore } = await loadStores();
    const store = () => connectionStore.getState();

    store().disconnect();
    expect(store()).toMatchObject({ connectionState: 'disconnecting', hasUserWishedDisconnect: true });
    store().connect('de-fra');
    expect(store()).toMatchObject({
      connectionState: 'connecting',
      connectedTo: 'de-fra',
      connectionMode: 'openvpn',
      hasUserWishedDisconnect: false,
    });
    store().connected('de-fra', 'wireguard');
    expect(store()).toMatchObject({
      connectionState: 'connected',
      connectionMode: 'wireguard',
      connectionTime: 1_700_000_000_000,
    });
    store().disconnected();
    expect(store()).toMatchObject({ connectionState: 'disconnected', connectedTo: '', connectionTime: 0 });
    expect(host.invokes).toEqual([
      { cmd: 'set_vpn_state', args: { connected: true } },
      { cmd: 'set_vpn_state', args: { connected: false } },
    ]);
  });

  it('only warns when the program cannot take the state', async () => {
    new FakeHost().install().fail('set_vpn_state', 'tray gone');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { connectionStore } = await loadStores();
    connectionStore.getState().connected('nl-ams', 'wireguard');
    await settle();
    expect(warn).toHaveBeenCalledWith('setVpnState failed:', 'tray gone');
    expect(connectionStore.getState().connectionState).toBe('connected');
  });

  it('invokes nothing outside the program', async () => {
    const { connectionStore } = await loadStores();
    connectionStore.getState().connected('x', 'openvpn');
    connectionStore.getState().disconnected();
    expect(connectionStore.getState().connectionState).toBe('disconnected');
  });
});

describe('the other stores', () => {
  it('merge, count and reset as their actions say', async () => {
    const stores = await loadStores();
    const app = stores.appStore.getState();
    app.setUnsupportedReason('');
    expect(stores.appStore.getState().unsupportedReason).toBe(false);
    app.setUnsupportedReason('BANNED_DEVICE');
    app.setShowLoadingScreen(0);
    app.reset();
    expect(stores.appStore.getState()).toMatchObject({ unsupportedReason: false, shouldShowLoadingScreen: 1 });

    const user = stores.userStore.getState();
    expect(user.email.startsWith('nobody@')).toBe(true);
    user.updateUser({ userName: 'alice' });
    user.updateUser({ ID: 3 });
    user.triggerRefresh();
    user.triggerRefresh();
    expect(stores.userStore.getState()).toMatchObject({ userName: 'alice', ID: 3, refreshCounter: 2, isEphemeral: true });

    const settings = stores.settingsStore.getState();
    settings.setSettings({ a: 1 });
    settings.updateSettings({ b: false });
    expect(stores.settingsStore.getState().settings).toEqual({ a: 1, b: false });
    expect([settings.getSetting('b', true), settings.getSetting('c'), settings.getSetting('c', 5)]).toEqual([
      false,
      null,
      5,
    ]);

    const auth = stores.authStore.getState();
    auth.prevOnboardingStep();
    auth.nextOnboardingStep();
    auth.nextOnboardingStep();
    auth.setSignUpField('username', 'bob');
    auth.setSignInState({ email: 'a@b', loading: true });
    expect(stores.authStore.getState()).toMatchObject({
      onboardingStep: 2,
      signUp: { username: 'bob', usernameError: false },
      signIn: { email: 'a@b', loading: true, password: '' },
    });
    auth.resetSignIn();
    expect(stores.authStore.getState().signIn.email).toBe('');

    const servers = stores.serverStore.getState();
    servers.refresh();
    expect(stores.serverStore.getState().refreshing).toBe(true);
    servers.updateServers({ de: [] }, [{ ip: '1' }]);
    expect(stores.serverStore.getState()).toMatchObject({ refreshing: false, serverList: [{ ip: '1' }] });

    stores.dashboardStore.getState().setScreenState({ ConnectedTime: '00:01' });
    expect(stores.dashboardStore.getState().screenState).toMatchObject({ ConnectedTime: '00:01', DownloadSpeed: 'n/A' });
  });

  it('registry store builds new maps and cancels its timers', async () => {
    vi.useFakeTimers();
    const { registryStore } = await loadStores();
    const registry = () => registryStore.getState();
    const before = registry().data;
    registry().setValue('auth_token', 't');
    registry().updateData({ user: 'u', deviceName: 'd' });
    registry().deleteValue('user');
    expect(before.size).toBe(0);
    expect([...registry().data]).toEqual([
      ['auth_token', 't'],
      ['deviceName', 'd'],
    ]);

    const fired = vi.fn();
    registry().setTimeout('a', setTimeout(fired, 10));
    registry().setTimeout('b', setTimeout(fired, 10));
    registry().clearTimeout('a');
    registry().clearTimeout('missing');
    expect([...registry().timeouts.keys()]).toEqual(['b']);
    registry().reset();
    vi.advanceTimersByTime(100);
    expect(fired).not.toHaveBeenCalled();
    expect([registry().data.size, registry().timeouts.size]).toEqual([0, 0]);
  });
});
