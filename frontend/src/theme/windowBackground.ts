// The colour the window shows before and beneath the app's screens. The page paints the saved
// theme's background from its first frame (not the dark one it starts with), and tells the program
// that colour under the settings key "window_background", so the program paints its window in it
// from the first frame of the next start, before the page has loaded.
import { getSettings, setSettings } from '../bridge/commands';
import { desktopHost } from '../bridge/host';
import { STORAGE_KEYS } from '../storage/keys';
import { cleanKey } from '../storage/localStore';
import { activeBrand, halvaneBrandLight } from './palettes';
import { getEffectiveScheme } from './theme';

export const WINDOW_BACKGROUND_KEY = 'window_background';

// The background of a scheme: its palette's primary colour.
export function schemeBackground(scheme: 'light' | 'dark'): string {
  return (scheme === 'light' ? halvaneBrandLight : activeBrand).primary;
}

// The scheme of the saved theme mode, read at once (the start-up applies the mode later).
export function savedScheme(): 'light' | 'dark' {
  let mode: unknown = null;
  try {
    const text = window.localStorage.getItem(cleanKey(STORAGE_KEYS.themeMode));
    mode = text === null ? null : JSON.parse(text);
  } catch {
    mode = null;
  }
  return getEffectiveScheme(typeof mode === 'string' && mode ? mode : 'dark');
}

// The page's own background (html, body and the root element), under whatever the app draws.
export function paintPageBackground(colour: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.style.setProperty('--page-background', colour);
}

// What the program keeps, once read; undefined until then.
let kept: unknown;
// The page's messages about it, one after another, so the last colour shown is the one kept.
let pending: Promise<void> = Promise.resolve();

async function send(colour: string): Promise<void> {
  try {
    if (kept === undefined) kept = await getSettings(WINDOW_BACKGROUND_KEY);
    if (kept === colour) return;
    kept = colour;
    await setSettings(WINDOW_BACKGROUND_KEY, colour);
  } catch (error) {
    console.error('setSettings error:', error);
  }
}

// Hands the program the colour the page shows, when it keeps another one.
export function tellWindowBackground(colour: string): Promise<void> {
  if (!desktopHost()) return Promise.resolve();
  pending = pending.then(() => send(colour));
  return pending;
}
