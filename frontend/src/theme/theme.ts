// The one theme object of the page, changed in place by a theme switch, and the style tables
// that rebuild themselves at their first read after a switch.
import { colorHelpers } from './colorHelpers';
import { deriveColors, type ThemeColors } from './colors';
import { activeBrand, flattenPalette, halvaneBrandLight } from './palettes';
import { borderRadius, getFont, shadows, spacing } from './scales';

export type ThemeMode = 'dark' | 'light' | 'system' | string;

export const theme = {
  brand: activeBrand.name,
  isDark: true,
  colors: deriveColors(flattenPalette(activeBrand), true) as ThemeColors,
  spacing,
  radius: borderRadius,
  shadows,
  layout: { maxWidth: 800, containerPadding: 20 },
  ...colorHelpers,
  font: getFont,
};

let styleVersion = 0;

export function bumpStyleVersion(): void {
  styleVersion++;
}

export function getStyleVersion(): number {
  return styleVersion;
}

// The operating system's colour scheme as the page sees it.
function systemPrefersLight(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: light)').matches
    : false;
}

export function getEffectiveScheme(mode: ThemeMode): 'light' | 'dark' {
  if (mode === 'light') return 'light';
  if (mode === 'dark') return 'dark';
  return systemPrefersLight() ? 'light' : 'dark';
}

const NESTED = ['background', 'text', 'border', 'interactive', 'surface', 'alert'] as const;

// Recomputes the colours for a mode into the existing objects, so code holding `theme.colors` or
// one of its groups sees the new values, then makes every style table rebuild.
export function applyTheme(mode: ThemeMode): void {
  const dark = getEffectiveScheme(mode) === 'dark';
  const next = deriveColors(flattenPalette(dark ? activeBrand : halvaneBrandLight), dark);
  const colors = theme.colors as Record<string, unknown>;
  for (const group of NESTED) {
    const target = colors[group] as Record<string, unknown>;
    Object.assign(target, next[group]);
  }
  for (const [key, value] of Object.entries(next)) {
    if (!(NESTED as readonly string[]).includes(key)) colors[key] = value;
  }
  theme.isDark = dark;
  bumpStyleVersion();
}

// A style table built by `build` at its first read and again at the first read after each
// theme switch; keys, reads and `in` all go through the current table.
export function themedStyles<T extends object>(build: () => T): T {
  let cached: T | null = null;
  let builtAt = -1;
  const current = (): T => {
    if (cached === null || builtAt !== styleVersion) {
      cached = build();
      builtAt = styleVersion;
    }
    return cached;
  };
  return new Proxy({} as T, {
    get: (_target, key) => Reflect.get(current(), key),
    has: (_target, key) => Reflect.has(current(), key),
    ownKeys: () => Reflect.ownKeys(current()),
    getOwnPropertyDescriptor: (_target, key) => {
      const descriptor = Reflect.getOwnPropertyDescriptor(current(), key);
      return descriptor ? { ...descriptor, configurable: true } : undefined;
    },
  });
}

