import { describe, expect, it, vi } from 'vitest';

import { FakeHost, settle } from '../testing/fakeHost';

async function shell() {
  const api = await import('../api');
  const gate = await import('./gate');
  const { appStore } = await import('../stores');
  const { UNSUPPORTED_REASONS } = await import('../vpn/constants');
  return { api, gate, appStore, REASONS: UNSUPPORTED_REASONS };
}

describe('version gate', () => {
  it('reloads the app config 1 s after the backend went down, then every 10 s until the reason changes', async () => {
    const { api, gate, appStore, REASONS } = await shell();
    vi.useFakeTimers();
    const reload = vi.spyOn(api.BackendStateStore, 'reload').mockResolvedValue(undefined as never);
    appStore.getState().setUnsupportedReason(REASONS.BACKEND_UNHEALTHY);
    const cancel = gate.scheduleBackendReloads();
    await vi.advanceTimersByTimeAsync(999);
    expect(reload).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(reload.mock.calls).toEqual([[true]]);
    await vi.advanceTimersByTimeAsync(20000);
    expect(reload).toHaveBeenCalledTimes(3);
    appStore.getState().setUnsupportedReason(REASONS.MAINTENANCE_MODE);
    await vi.advanceTimersByTimeAsync(30000);
    expect(reload).toHaveBeenCalledTimes(3);
    cancel();
  });

  it('cancelling before the first reload stops every reload', async () => {
    const { api, gate } = await shell();
    vi.useFakeTimers();
    const reload = vi.spyOn(api.BackendStateStore, 'reload').mockResolvedValue(undefined as never);
    gate.scheduleBackendReloads()();
    await vi.advanceTimersByTimeAsync(60000);
    expect(reload).not.toHaveBeenCalled();
  });

  it.each([
    ['supported', true, false, { isSupported: true, isBackendHealthy: true, isNativeVersionSupported: true, isVersionSupported: true }],
    ['backend down', true, 'BACKEND_UNHEALTHY', { isSupported: false, isBackendHealthy: false, isNativeVersionSupported: false, isVersionSupported: false }],
    ['old program', false, 'NATIVE_UNSUPPORTED', { isSupported: false, isBackendHealthy: true, isNativeVersionSupported: false, isVersionSupported: true }],
    ['both old', false, 'BUNDLE_UNSUPPORTED', { isSupported: false, isBackendHealthy: true, isNativeVersionSupported: false, isVersionSupported: false }],
  ])('after a loaded app config, a version answer "%s" leaves the gate open: %s, the reason: %s', async (_name, open, reason, verdict) => {
    const { api, gate, appStore } = await shell();
    vi.spyOn(api.BackendStateStore, 'checkSupportedVersion').mockResolvedValue({ ...verdict, shouldLogout: false });
    appStore.getState().setVersionSupported(true);
    await gate.checkVersion();
    expect([appStore.getState().isVersionSupported, appStore.getState().unsupportedReason]).toEqual([open, reason]);
  });
});

describe('start-up component', () => {
  it('each showing tells the program the front end is ready and looks for updates 10 s later', async () => {
    const { gate } = await shell();
    vi.useFakeTimers();
    const host = new FakeHost()
      .reply('frontend_ready', null)
      .reply('get_tray_mode', false)
      .reply('get_settings', null)
      .reply('check_update', { available: false, version: null, notes: null })
      .reply('check_frontend_update', { available: false })
      .install();
    vi.spyOn(await import('../theme/hostStyles'), 'injectHostStyles').mockImplementation(() => {});
    const first = gate.startupComponentShown();
    await settle();
    first();
    const second = gate.startupComponentShown();
    await vi.advanceTimersByTimeAsync(9999);
    expect(host.commands().filter((command) => command === 'frontend_ready')).toHaveLength(2);
    expect(host.commands()).not.toContain('check_update');
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(host.commands().filter((command) => command.startsWith('check_'))).toEqual(['check_update', 'check_frontend_update']);
    second();
  });

  it('the start-up order runs once however often the tree is rebuilt', async () => {
    const startup = await import('./startupOrder');
    const { Registry } = await import('../registry');
    const { BackendStateStore } = await import('../api');
    const fill = vi.spyOn(Registry, 'fillFromSecureStorage').mockResolvedValue();
    vi.spyOn(BackendStateStore, 'initialize').mockResolvedValue();
    vi.spyOn(BackendStateStore, 'reload').mockResolvedValue(undefined as never);
    vi.spyOn(BackendStateStore, 'doFirstLaunchCallbacks').mockResolvedValue(undefined as never);
    const { User } = await import('../account');
    vi.spyOn(User, 'initialize').mockResolvedValue();
    const { ConnectionManager } = await import('../vpn');
    vi.spyOn(ConnectionManager, 'autoConnect').mockResolvedValue();
    vi.spyOn(await import('../theme/fonts'), 'loadFonts').mockImplementation(() => {});
    await Promise.all([startup.initializeApp(), startup.initializeApp()]);
    await startup.initializeApp();
    expect(fill).toHaveBeenCalledTimes(1);
    expect(fill.mock.calls[0][0]).toEqual([
      'auth_token',
      'user',
      'user._.email',
      'user._.password',
      'user._.ephemeral',
      'onboarding_complete',
      'first_launch_completed',
      'affid',
      'deviceToken',
      'deviceName',
      'push.token',
      'push.nativeToken',
    ]);
    const { appStore } = await import('../stores');
    expect(appStore.getState().shouldShowLoadingScreen).toBe(0);
  });
});

describe('update screen', () => {
  it('stores the rounded progress only when it changes', async () => {
    const host = new FakeHost().install();
    const { gate, appStore } = await shell();
    const seen: number[] = [];
    appStore.subscribe((state, before) => state.updateProgress !== before.updateProgress && seen.push(state.updateProgress));
    gate.followUpdateProgress();
    await settle();
    for (const payload of [10.2, 9.8, 10.4, 55.5, 56.4, 'x']) host.emit('update-progress', payload);
    expect(seen).toEqual([10, 56]);
  });
});

describe('system theme', () => {
  it('follows the OS while the mode is "system", and rebuilds the tree', async () => {
    const listeners: (() => void)[] = [];
    let light = false;
    Object.defineProperty(globalThis, 'matchMedia', {
      value: () => ({
        get matches() {
          return light;
        },
        addEventListener: (_type: string, listener: () => void) => listeners.push(listener),
        removeEventListener: () => {},
      }),
      configurable: true,
      writable: true,
    });
    localStorage.setItem('_theme_mode', JSON.stringify('system'));
    const { themeModeService } = await import('../theme/themeModeService');
    const { theme } = await import('../theme/theme');
    const { themeStore } = await import('../stores');
    await themeModeService.initialize();
    expect([theme.isDark, themeStore.getState().effectiveScheme]).toEqual([true, 'dark']);
    const version = themeStore.getState().themeVersion;
    light = true;
    for (const listener of listeners) listener();
    expect([theme.isDark, theme.colors.background.primary, themeStore.getState().effectiveScheme]).toEqual([false, '#e6e4ee', 'light']);
    expect(themeStore.getState().themeVersion).toBe(version + 1);
    await themeModeService.setThemeMode('dark');
    light = false;
    for (const listener of listeners) listener();
    expect(theme.isDark).toBe(true);
    expect(JSON.parse(localStorage.getItem('_theme_mode')!)).toBe('dark');
  });
});
