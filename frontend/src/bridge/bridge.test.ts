import { describe, expect, it, vi } from 'vitest';

import { FakeHost, settle } from '../testing/fakeHost';

const WINDOWS_AGENT =
  'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0';

const loadBridge = () => import('./index');

function withAgent(agent: string | undefined) {
  Object.defineProperty(globalThis, 'navigator', {
    value: agent === undefined ? undefined : { userAgent: agent },
    configurable: true,
    writable: true,
  });
}

describe('outside the program', () => {
  it('answers every operation with its fallback and invokes nothing', async () => {
    const bridge = await loadBridge();
    const absent = { success: false, message: bridge.HOST_ABSENT_MESSAGE };
    const cases: [string, () => Promise<unknown>, unknown][] = [
      ['getUsername', bridge.getUsername, false],
      ['getAppDataDir', bridge.getAppDataDir, false],
      ['startVPN', () => bridge.startVPN({ ovpnString: 'x' }), false],
      ['stopVPN', () => bridge.stopVPN('wireguard'), false],
      ['startShadowSocks', () => bridge.startShadowSocks({}), false],
      ['setCurrentServer', () => bridge.setCurrentServer('1.2.3.4'), false],
      ['setServerList', () => bridge.setServerList([]), false],
      ['setLanguage', () => bridge.setLanguage('de_DE'), false],
      ['FrontendReady', bridge.FrontendReady, false],
      ['getTrayMode', bridge.getTrayMode, false],
      ['setTrayMode', () => bridge.setTrayMode(true), false],
      ['getVibrancyMode', bridge.getVibrancyMode, true],
      ['setVibrancyMode', () => bridge.setVibrancyMode(true), absent],
      ['setDaemonMode', () => bridge.setDaemonMode(true), absent],
      ['enableKillSwitch', () => bridge.enableKillSwitch(), false],
      ['getKillSwitchStatus', bridge.getKillSwitchStatus, null],
      ['getOpenVpnStatus', bridge.getOpenVpnStatus, null],
      ['getDaemonPid', bridge.getDaemonPid, null],
      ['getAsarHash', bridge.getAsarHash, false],
      ['getTrayInfo', bridge.getTrayInfo, null],
      ['getFcmToken', bridge.getFcmToken, null],
      ['checkFrontendUpdate', () => bridge.checkFrontendUpdate(), { available: false }],
      ['downloadFrontendUpdate', () => bridge.downloadFrontendUpdate(), undefined],
      ['rollbackFrontendUpdate', bridge.rollbackFrontendUpdate, undefined],
      ['showDialog', () => bridge.showDialog('t', 'm', [{ text: 'OK' }]), false],
      ['showTrayWindow', () => bridge.showTrayWindow(), false],
    ];
    for (const [name, operation, fallback] of cases) {
      expect(await operation(), name).toEqual(fallback);
    }
    expect(bridge.RegisterEventHandler('ConnectionStateChange', () => {})).toBe(false);
    expect(bridge.addEventListener('tray-disconnect', () => {})).toBe(false);
    expect([bridge.isDesktopHost(), bridge.isWeb(), bridge.getPlatform(), bridge.getOS()]).toEqual([
      false,
      true,
      false,
      false,
    ]);
  });

  it('installs only the tray developer hook', async () => {
    await loadBridge();
    expect(window._tray).toBeDefined();
    expect(window.__halvaneOta).toBeUndefined();
  });
});

describe('platform detection inside the program', () => {
  it.each([
    [WINDOWS_AGENT, 'win32', 'WINDOWS'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'darwin', 'MACOS'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux', 'LINUX'],
    [undefined, 'linux', 'LINUX'],
  ])('%s', async (agent, platform, os) => {
    withAgent(agent);
    new FakeHost().install();
    const bridge = await loadBridge();
    expect(bridge.getPlatform()).toBe(platform);
    expect(bridge.getOS()).toBe(os);
    expect(bridge.isWindowsDesktopHost()).toBe(platform === 'win32');
  });
});

describe('commands inside the program', () => {
  it('invokes each system query once per page load; a failure keeps nothing', async () => {
    const host = new FakeHost().install().fail('get_user_name', 'no user');
    host.reply('get_device_name', 'DESK');
    const bridge = await loadBridge();
    await expect(bridge.getUsername()).rejects.toBe('no user');
    host.reply('get_user_name', 'alice');
    expect(await bridge.getUsername()).toBe('alice');
    expect(await bridge.getUsername()).toBe('alice');
    const [first, second] = await Promise.all([bridge.getDeviceName(), bridge.getDeviceName()]);
    expect([first, second]).toEqual(['DESK', 'DESK']);
    expect(host.commands()).toEqual(['get_user_name', 'get_user_name', 'get_device_name', 'get_device_name']);
  });

  it('starts WireGuard with a copy of its configuration and the data folder', async () => {
    const host = new FakeHost().install().reply('get_app_data_dir', 'C:\\Users\\a\\AppData\\Roaming\\com.halvane.app');
    host.reply('wireguard_start', { success: true, message: 'up' });
    const bridge = await loadBridge();
    const config = { ovpnString: { private_key: 'k', peers: [{ public_key: 'p' }] } };
    expect(await bridge.startVPN(config, 'wireguard')).toEqual({ success: true, message: 'up' });
    expect(host.invokes[1]).toEqual({
      cmd: 'wireguard_start',
      args: {
        config: {
          private_key: 'k',
          peers: [{ public_key: 'p' }],
          resource_path: 'C:\\Users\\a\\AppData\\Roaming\\com.halvane.app',
        },
      },
    });
    expect(config.ovpnString).toEqual({ private_key: 'k', peers: [{ public_key: 'p' }] });
  });

  it('refuses a second start while one is pending, and reports a failed start as a result', async () => {
    let finish: (value: unknown) => void = () => {};
    const host = new FakeHost().install().answer('openvpn_start', () => new Promise((resolve) => (finish = resolve)));
    const bridge = await loadBridge();
    const first = bridge.startVPN({ username: 'u', password: 'p', ovpnString: 'client\n' });
    expect(await bridge.startVPN({ ovpnString: 'other' })).toBe(false);
    finish({ success: true, message: 'ok' });
    expect(await first).toEqual({ success: true, message: 'ok' });
    expect(host.invokes).toEqual([
      { cmd: 'openvpn_start', args: { config: { username: 'u', password: 'p', ovpn_string: 'client\n' } } },
    ]);

    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    host.fail('openvpn_start', 'Daemon not connected');
    expect(await bridge.startVPN({ ovpnString: 'x' })).toEqual({ success: false, message: 'Daemon not connected' });
    expect(error).toHaveBeenCalledWith('startVPN error:', 'Daemon not connected');
    expect(await bridge.startVPN({ ovpnString: 'x' })).toEqual({ success: false, message: 'Daemon not connected' });
  });

  it('keeps the Shadowsocks pending mark until the reply or a stop', async () => {
    const host = new FakeHost().install().answer('shadowsocks_start', () => new Promise(() => {}));
    host.reply('shadowsocks_stop', null);
    const bridge = await loadBridge();
    void bridge.startShadowSocks({ server: 's' });
    expect(await bridge.startShadowSocks({})).toBe(false);
    await bridge.stopShadowSocks();
    host.fail('shadowsocks_start', 'refused');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await bridge.startShadowSocks({ server: 't' })).toEqual({ port: -1 });
    expect(host.invokes[0].args).toEqual({ config: { config: '{"server":"s"}' } });
    expect(host.commands()).toEqual(['shadowsocks_start', 'shadowsocks_stop', 'shadowsocks_start']);
  });

  it('sends the arguments each command expects', async () => {
    const host = new FakeHost().install();
    for (const cmd of ['wireguard_stop', 'openvpn_stop', 'set_current_server', 'set_server_list']) host.reply(cmd, null);
    const bridge = await loadBridge();
    await bridge.stopVPN('wireguard');
    await bridge.stopVPN('openvpn');
    await bridge.setCurrentServer('');
    await bridge.setCurrentServer(false);
    await bridge.setCurrentServer('de-fra-1');
    await bridge.setServerList([
      { 'country-iso-code': 'de', country: 'Deutschland', ip: '1.1.1.1' },
      { 'country-iso-code': 'zz', country: 'Own Name' },
      { 'country-iso-code': 'zz' },
    ]);
    expect(host.invokes).toEqual([
      { cmd: 'wireguard_stop', args: {} },
      { cmd: 'openvpn_stop', args: {} },
      { cmd: 'set_current_server', args: { server_ip: null } },
      { cmd: 'set_current_server', args: { server_ip: null } },
      { cmd: 'set_current_server', args: { server_ip: 'de-fra-1' } },
      {
        cmd: 'set_server_list',
        args: {
          list: [
            { 'country-iso-code': 'de', country: 'Germany', ip: '1.1.1.1' },
            { 'country-iso-code': 'zz', country: 'Own Name' },
            { 'country-iso-code': 'zz', country: 'zz' },
          ],
        },
      },
    ]);
  });

  it('logs and falls back, or passes the error on, as each operation does', async () => {
    new FakeHost().install();
    const bridge = await loadBridge();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const logged: [string, () => Promise<unknown>, unknown][] = [
      ['getTrayMode', bridge.getTrayMode, false],
      ['getAutostart', bridge.getAutostart, false],
      ['getVibrancyMode', bridge.getVibrancyMode, true],
      ['checkFrontendUpdate', () => bridge.checkFrontendUpdate(true), { available: false }],
      ['getKillSwitchStatus', bridge.getKillSwitchStatus, null],
      ['getTrayInfo', bridge.getTrayInfo, null],
      ['getAsarHash', bridge.getAsarHash, null],
      ['hideTrayWindow', bridge.hideTrayWindow, false],
      [
        'enableKillSwitch',
        () => bridge.enableKillSwitch(true, ['api.example']),
        { success: false, message: 'Command kill_switch_enable not found' },
      ],
    ];
    for (const [name, operation, fallback] of logged) {
      expect(await operation(), name).toEqual(fallback);
      expect(error).toHaveBeenLastCalledWith(`${name} error:`, expect.stringContaining('not found'));
    }
    error.mockClear();
    const passed: [string, () => Promise<unknown>][] = [
      ['stopVPN', () => bridge.stopVPN('openvpn')],
      ['setSettings', () => bridge.setSettings('k', 1)],
      ['checkUpdate', () => bridge.checkUpdate()],
      ['downloadFrontendUpdate', () => bridge.downloadFrontendUpdate()],
      ['setAutostart', () => bridge.setAutostart(true)],
    ];
    for (const [name, operation] of passed) {
      await expect(operation(), name).rejects.toMatch('not found');
    }
    expect(error).not.toHaveBeenCalled();
  });

  it('reports readiness, keeps the tray mode and then does not drag the window', async () => {
    const host = new FakeHost().install().reply('frontend_ready', null).reply('get_tray_mode', true);
    host.reply('start_dragging', null).reply('set_tray_mode', null);
    const bridge = await loadBridge();
    await bridge.startDragging();
    expect(await bridge.FrontendReady()).toBe(true);
    expect(bridge.isTrayMode()).toBe(true);
    expect(await bridge.startDragging()).toBe(false);
    expect(await bridge.setTrayMode(false)).toBe(true);
    await bridge.startDragging();
    expect(host.commands()).toEqual([
      'start_dragging',
      'frontend_ready',
      'get_tray_mode',
      'set_tray_mode',
      'start_dragging',
    ]);
  });

  it('sets the language in the tray and then in the settings', async () => {
    const host = new FakeHost().install().reply('set_language', null).reply('set_settings', null);
    const bridge = await loadBridge();
    await bridge.setLanguage('de_DE');
    expect(host.invokes).toEqual([
      { cmd: 'set_language', args: { locale: 'de_DE' } },
      { cmd: 'set_settings', args: { key: 'language', value: 'de_DE' } },
    ]);
  });
});

describe('program events', () => {
  it('listens under the program name and hands over info and payload, once per registration', async () => {
    const host = new FakeHost().install();
    const bridge = await loadBridge();
    const seen: unknown[] = [];
    expect(bridge.RegisterEventHandler('ConnectionStateChange', (info, payload) => seen.push([info.type, payload]))).toBe(
      true,
    );
    bridge.RegisterEventHandler('tray-disconnect', (_info, payload) => seen.push(['stop', payload]));
    bridge.RegisterEventHandler('StopByTray', (_info, payload) => seen.push(['stop', payload]));
    bridge.RegisterEventHandler('update-progress', (_info, payload) => seen.push(['progress', payload]));
    await settle();
    host.emit('vpn://connection-state', 'CONNECTED');
    host.emit('tray://stop-request', null);
    host.emit('update-progress', 42);
    expect(seen).toEqual([
      ['vpn://connection-state', 'CONNECTED'],
      ['stop', null],
      ['stop', null],
      ['progress', 42],
    ]);
  });

  it('keeps in-page signals in the page', async () => {
    const host = new FakeHost().install();
    const bridge = await loadBridge();
    const handler = vi.fn();
    bridge.addEventListener('tray-disconnect', handler);
    bridge.emit('tray-disconnect', 1, 2);
    bridge.removeEventListener('tray-disconnect', handler);
    bridge.emit('tray-disconnect');
    expect(handler.mock.calls).toEqual([[1, 2]]);
    expect(host.invokes).toEqual([]);
  });
});

describe('dialogs', () => {
  it.each([
    ['OK with the affirmative last', [{ text: 'Later' }, { text: 'Update Now' }], true, 1],
    ['Cancel with nothing marked', [{ text: 'Later' }, { text: 'Update Now' }], false, 0],
    ['OK with cancel marked last', [{ text: 'Yes' }, { text: 'No', style: 'cancel' as const }], true, 0],
    ['Cancel with cancel marked last', [{ text: 'Yes' }, { text: 'No', style: 'cancel' as const }], false, 1],
    ['either answer of one button', [{ text: 'OK' }], false, 0],
    ['an index', [{ text: 'a' }, { text: 'b' }, { text: 'c' }], 2, 2],
    ['an index out of range', [{ text: 'a' }], 3, -1],
  ])('%s', async (_name, buttons, answer, chosen) => {
    const bridge = await loadBridge();
    expect(bridge.chosenButton(buttons, answer)).toBe(chosen);
  });

  it('runs exactly the chosen action and sends only the texts', async () => {
    const host = new FakeHost().install().reply('show_dialog', true);
    const bridge = await loadBridge();
    const later = vi.fn();
    const update = vi.fn();
    await bridge.Dialog('Update Available', 'Version 2.1 is available.', [
      { text: 'Later', onPress: later },
      { text: 'Update Now', onPress: update },
    ]);
    expect([later.mock.calls.length, update.mock.calls.length]).toEqual([0, 1]);
    expect(host.invokes[0].args).toEqual({
      title: 'Update Available',
      message: 'Version 2.1 is available.',
      buttons: ['Later', 'Update Now'],
    });
  });

  it.each([
    ['nothing marked', [{ text: 'Later' }, { text: 'Update Now' }], ['Later', 'Update Now']],
    ['cancel marked last', [{ text: 'Yes' }, { text: 'No', style: 'cancel' as const }], ['No', 'Yes']],
    ['cancel marked in the middle', [{ text: 'a' }, { text: 'x', style: 'cancel' as const }, { text: 'b' }], ['x', 'a', 'b']],
  ])('sends the cancel text first, so OK shows the text it runs: %s', async (_name, buttons, texts) => {
    const bridge = await loadBridge();
    expect(bridge.programTexts(buttons)).toEqual(texts);
    expect(texts[0]).toBe(buttons[bridge.chosenButton(buttons, false)].text);
    expect(texts[texts.length - 1]).toBe(buttons[bridge.chosenButton(buttons, true)].text);
  });
});

describe('developer hooks inside the program', () => {
  it('drives the update screen', async () => {
    vi.useFakeTimers();
    new FakeHost().install();
    await loadBridge();
    const { appStore } = await import('../stores');
    const update = window.__halvaneUpdate as Record<string, (n?: number) => void>;
    update.progress(41.6);
    expect(appStore.getState().updateProgress).toBe(42);
    update.simulate();
    expect(appStore.getState()).toMatchObject({ isUpdateRequired: true, updateProgress: 0 });
    vi.advanceTimersByTime(250 * 50);
    expect(appStore.getState().updateProgress).toBe(100);
    update.hide();
    expect(appStore.getState()).toMatchObject({ isUpdateRequired: false, updateProgress: 0 });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('growingDebounce', () => {
  it('waits longer with each call, drops the earlier call and starts over after a run', async () => {
    vi.useFakeTimers();
    const { growingDebounce } = await loadBridge();
    const run = growingDebounce(1000);
    const task = vi.fn(async () => 'done');
    const first = run(task);
    const firstOutcome = first.then(
      () => 'resolved',
      (reason) => ['rejected', reason],
    );
    vi.advanceTimersByTime(900);
    const second = run(task);
    expect(await firstOutcome).toEqual(['rejected', undefined]);
    vi.advanceTimersByTime(1099);
    expect(task).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(await second).toBe('done');
    const third = run(task);
    vi.advanceTimersByTime(1050);
    expect(await third).toBe('done');
    expect(task).toHaveBeenCalledTimes(2);
  });
});
