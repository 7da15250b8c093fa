import { describe, expect, it } from 'vitest';

function osScheme(light: boolean) {
  Object.defineProperty(globalThis, 'matchMedia', {
    value: (query: string) => ({ matches: light && query === '(prefers-color-scheme: light)' }),
    configurable: true,
    writable: true,
  });
}

describe('theme modes', () => {
  it.each([
    [true, '#e6e4ee', '#1a1d2e', '#6c7086', '#9194a5', false],
    [false, '#06080d', '#fff', '#bdc3d5', '#282c42', true],
  ])('system mode with the OS light=%s', async (light, background, text, secondary, muted, dark) => {
    osScheme(light);
    const { applyTheme, theme } = await import('./theme');
    applyTheme('system');
    expect([theme.colors.background.primary, theme.colors.text.primary, theme.colors.text.secondary, theme.colors.text.muted, theme.isDark]).toEqual([
      background,
      text,
      secondary,
      muted,
      dark,
    ]);
  });

  it('explicit modes ignore the OS', async () => {
    osScheme(true);
    const { getEffectiveScheme } = await import('./theme');
    expect([getEffectiveScheme('dark'), getEffectiveScheme('light'), getEffectiveScheme('system'), getEffectiveScheme('other')]).toEqual([
      'dark',
      'light',
      'light',
      'light',
    ]);
  });

  it('a switch updates the objects code already holds, and style tables rebuild at their next read', async () => {
    const { applyTheme, theme, themedStyles } = await import('./theme');
    const text = theme.colors.text;
    let builds = 0;
    const table = themedStyles(() => {
      builds++;
      return { title: { color: theme.colors.text.primary } };
    });
    expect(table.title.color).toBe('#fff');
    expect(table.title.color).toBe('#fff');
    applyTheme('light');
    expect(text.primary).toBe('#1a1d2e');
    expect(table.title.color).toBe('#1a1d2e');
    expect(Object.keys(table)).toEqual(['title']);
    expect('title' in table).toBe(true);
    expect(builds).toBe(2);
  });

  it('dark, light and dark again gives the dark alert colours, and the palettes keep their own', async () => {
    const { applyTheme, theme } = await import('./theme');
    const { darkAlerts } = await import('./palettes');
    const alert = theme.colors.alert;
    const dark = JSON.stringify(darkAlerts);
    applyTheme('dark');
    applyTheme('light');
    expect(alert.error.background).not.toBe('#2a1619');
    applyTheme('dark');
    expect([alert.error.background, alert.warning.text, alert.success.border]).toEqual(['#2a1619', '#ffdca3', '#35d4a2']);
    expect(theme.colors.alert).toBe(alert);
    expect(JSON.stringify(darkAlerts)).toBe(dark);
  });
});

describe('colour helpers', () => {
  it.each([
    ['alpha', () => import('./colorHelpers').then((m) => m.alpha('#b14bf4', 0.12)), 'rgba(177, 75, 244, 0.12)'],
    ['alpha of rgba', () => import('./colorHelpers').then((m) => m.alpha('rgba(1, 2, 3, 0.5)', 0.3)), 'rgba(1, 2, 3, 0.3)'],
    ['alpha of short hex', () => import('./colorHelpers').then((m) => m.alpha('#fff', 1)), 'rgba(255, 255, 255, 1)'],
    ['hex of rgb', () => import('./colorHelpers').then((m) => m.hex('rgb(114, 88, 242)')), '#7258f2'],
    ['darken by half', () => import('./colorHelpers').then((m) => m.darken('#808080', 0.5)), '#404040'],
    ['lighten to white', () => import('./colorHelpers').then((m) => m.lightenRgba('#ffffff', 0.5)), 'rgb(255, 255, 255)'],
  ])('%s', async (_name, run, expected) => {
    expect(await run()).toBe(expected);
  });

  it.each([
    [400, 'SpaceGrotesk-Regular'],
    [450, 'SpaceGrotesk-Regular'],
    [800, 'SpaceGrotesk-Bold'],
    [300, 'SpaceGrotesk-Light'],
    [600, 'SpaceGrotesk-SemiBold'],
  ])('getFont(%s) is %s', async (weight, family) => {
    const { getFont } = await import('./scales');
    expect(getFont(weight)).toBe(family);
  });
});

describe('countries', () => {
  it('unknown, empty and lower-case codes get the default flag', async () => {
    const { flagFor, countryFlags } = await import('./countries');
    expect(Object.keys(countryFlags)).toHaveLength(249);
    expect(flagFor('DE')).toBe(countryFlags.DE);
    expect(flagFor('DE')).not.toBe(countryFlags.default_flag);
    for (const code of ['XK', '', 'de', undefined, 'default_flag']) expect(flagFor(code)).toBe(countryFlags.default_flag);
  });

  it('names follow the language and its order; codes without a flag are named, XK is not', async () => {
    const { getCountryNames } = await import('./countries');
    const english = getCountryNames();
    expect(Object.keys(english).slice(0, 3)).toEqual(['AF', 'AX', 'AL']);
    expect(Object.keys(english)).toHaveLength(259);
    expect(english.XK).toBeUndefined();
    expect([english.EU, english.ZZ]).toEqual(['European Union', 'Unknown Region']);

    const { i18n } = await import('../i18n/service');
    const german = JSON.parse(
      (await import('node:fs')).readFileSync(new URL('../../generated/lang/DE.json', import.meta.url), 'utf8'),
    );
    void i18n.onInitializationComplete('de_DE');
    (i18n as unknown as { translations: Record<string, string> }).translations = german;
    const names = getCountryNames();
    expect(names.DE).toBe('Deutschland');
    expect(Object.keys(names).indexOf('NL')).toBeLessThan(Object.keys(names).indexOf('AT'));
    expect(Object.keys(names).indexOf('CH')).toBeGreaterThan(Object.keys(names).indexOf('DE'));
  });
});
