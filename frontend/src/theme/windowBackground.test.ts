import { describe, expect, it } from 'vitest';

import { FakeHost } from '../testing/fakeHost';

function osScheme(light: boolean) {
  Object.defineProperty(globalThis, 'matchMedia', {
    value: (query: string) => ({ matches: light && query === '(prefers-color-scheme: light)', addEventListener() {}, removeEventListener() {} }),
    configurable: true,
    writable: true,
  });
}

describe('window background', () => {
  it.each([
    [undefined, false, 'dark'],
    ['"light"', false, 'light'],
    ['"dark"', true, 'dark'],
    ['"system"', true, 'light'],
    ['"system"', false, 'dark'],
    ['not json', true, 'dark'],
  ])('the saved mode %s with the OS light=%s paints the %s background from the first frame', async (stored, light, scheme) => {
    osScheme(light);
    if (stored !== undefined) localStorage.setItem('_theme_mode', stored);
    const { savedScheme } = await import('./windowBackground');
    expect(savedScheme()).toBe(scheme);
  });

  it('tells the program each colour the page switches to, and only when it keeps another', async () => {
    osScheme(false);
    const kept: Record<string, unknown> = { window_background: '#06080d' };
    const host = new FakeHost()
      .answer('get_settings', ({ key }) => kept[String(key)] ?? null)
      .answer('set_settings', ({ key, value }) => void (kept[String(key)] = value))
      .install();
    const { themeModeService } = await import('./themeModeService');
    await themeModeService.initialize();
    await themeModeService.setThemeMode('light');
    await themeModeService.setThemeMode('light');
    await themeModeService.setThemeMode('dark');
    const { tellWindowBackground } = await import('./windowBackground');
    await tellWindowBackground('#06080d');
    const writes = host.invokes.filter((invoke) => invoke.cmd === 'set_settings').map((invoke) => invoke.args.value);
    expect(writes).toEqual(['#e6e4ee', '#06080d']);
    expect(host.invokes.filter((invoke) => invoke.cmd === 'get_settings')).toHaveLength(1);
  });
});
