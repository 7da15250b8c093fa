import { describe, expect, it, vi } from 'vitest';

import { FakeHost, settle } from '../../testing/fakeHost';

async function model(host: FakeHost) {
  host.reply('get_settings', null).reply('set_settings', null).install();
  const { createSettingsModel } = await import('./settingsModel');
  const settings = createSettingsModel();
  const seen: boolean[] = [];
  settings.store.subscribe((state) => seen.push(state.killswitch));
  return { settings, seen };
}

const killSwitchCalls = (host: FakeHost) => host.invokes.filter((invoke) => invoke.cmd.startsWith('kill_switch_'));

describe('kill switch rows', () => {
  it.each([
    ['on, refused', true, { success: false, message: 'no' }, [true, false]],
    ['on, accepted', true, { success: true }, [true]],
    ['off, refused', false, { success: false }, [false, true]],
  ])('%s', async (_name, on, reply, shown) => {
    const host = new FakeHost().reply('kill_switch_enable', reply).reply('kill_switch_disable', reply);
    const { settings, seen } = await model(host);
    if (!on) settings.store.setState({ killswitch: true });
    seen.length = 0;
    await settings.setKillSwitch(on);
    expect(seen).toEqual(shown);
  });

  it('Allow LAN while the kill switch is off sends nothing and goes with the next enable', async () => {
    const host = new FakeHost().reply('kill_switch_enable', { success: true });
    const { settings } = await model(host);
    await settings.setAllowLan(true);
    expect(killSwitchCalls(host)).toEqual([]);
    await settings.setKillSwitch(true);
    expect(killSwitchCalls(host)).toEqual([{ cmd: 'kill_switch_enable', args: { allow_lan: true, extra_api_domains: [] } }]);
  });

  it('Allow LAN while on is sent at once and undone when refused', async () => {
    const host = new FakeHost().reply('kill_switch_enable', { success: false });
    const { settings } = await model(host);
    settings.store.setState({ killswitch: true });
    await settings.setAllowLan(true);
    expect(killSwitchCalls(host)).toHaveLength(1);
    expect(settings.store.getState().allow_lan).toBe(false);
  });
});

describe('settings load', () => {
  it('on Linux a program in tray mode is switched out of it; the other answers fill their rows', async () => {
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' });
    const host = new FakeHost()
      .reply('get_tray_mode', true)
      .reply('set_tray_mode', true)
      .reply('get_autostart', true)
      .reply('kill_switch_status', { enabled: true, allow_lan: true });
    const { settings } = await model(host);
    await settings.load();
    await settle();
    expect(host.invokes.find((invoke) => invoke.cmd === 'set_tray_mode')?.args).toEqual({ enabled: false });
    expect(settings.store.getState()).toMatchObject({ traymode: false, autostart: true, killswitch: true, allow_lan: true, updateChannel: 'PRODUCTION' });
  });

  it('a failing kill-switch status keeps the rows off; a channel choice is stored in upper case', async () => {
    const host = new FakeHost().reply('get_tray_mode', false).reply('get_autostart', false).fail('kill_switch_status', 'down');
    const { settings } = await model(host);
    await settings.load();
    await settings.setUpdateChannel('beta');
    expect(settings.store.getState()).toMatchObject({ killswitch: false, allow_lan: false, updateChannel: 'BETA' });
    expect(host.invokes.at(-1)).toEqual({ cmd: 'set_settings', args: { key: 'update_channel', value: 'BETA' } });
  });
});

describe('kill switch shown after a change behind the screen', () => {
  // The page's document and window as event targets, the document visible.
  function pageEvents() {
    const document = Object.assign(new EventTarget(), { visibilityState: 'visible' });
    const windowEvents = new EventTarget();
    vi.stubGlobal('document', document);
    vi.stubGlobal('addEventListener', windowEvents.addEventListener.bind(windowEvents));
    vi.stubGlobal('removeEventListener', windowEvents.removeEventListener.bind(windowEvents));
    vi.stubGlobal('dispatchEvent', windowEvents.dispatchEvent.bind(windowEvents));
  }

  it.each([
    ['the daemon link comes back', (host: FakeHost) => (host.emit('vpn://backend-connected', '0'), host.emit('vpn://backend-connected', '1'))],
    ['the program announces a change', (host: FakeHost) => host.emit('vpn://kill-switch-state', false)],
    ['the window is shown again', () => document.dispatchEvent(new Event('visibilitychange'))],
    ['the window gains focus', () => dispatchEvent(new Event('focus'))],
  ])('shows off once the daemon reports off and %s; nothing after the screen has gone', async (_when, happen) => {
    pageEvents();
    let enabled = true;
    const host = new FakeHost().reply('get_tray_mode', false).reply('get_autostart', false).answer('kill_switch_status', () => ({ enabled, allow_lan: true }));
    const { settings } = await model(host);
    const stop = settings.follow();
    await settings.load();
    expect(settings.store.getState()).toMatchObject({ killswitch: true, allow_lan: true });
    enabled = false;
    happen(host);
    await settle();
    expect(settings.store.getState()).toMatchObject({ killswitch: false, allow_lan: true });
    stop();
    const reads = host.commands().filter((cmd) => cmd === 'kill_switch_status').length;
    enabled = true;
    happen(host);
    await settle();
    expect([host.commands().filter((cmd) => cmd === 'kill_switch_status').length, settings.store.getState().killswitch]).toEqual([reads, false]);
  });

  it('drops a read overtaken by the user\'s own change', async () => {
    pageEvents();
    let answer: (status: unknown) => void = () => {};
    const host = new FakeHost()
      .answer('kill_switch_status', () => new Promise((resolve) => (answer = resolve)))
      .reply('kill_switch_enable', { success: true });
    const { settings } = await model(host);
    settings.follow();
    host.emit('vpn://kill-switch-state', false);
    await settings.setKillSwitch(true);
    answer({ enabled: false, allow_lan: false });
    await settle();
    expect(settings.store.getState().killswitch).toBe(true);
  });
});

