// The theme mode: "dark", "light" or "system", kept in local storage; applying one recolours the
// theme and rebuilds the page tree.
import { STORAGE_KEYS } from '../storage/keys';
import { getItemAsync, setItemAsync } from '../storage/localStore';
import { themeStore } from '../stores';
import { applyTheme, getEffectiveScheme, type ThemeMode } from './theme';
import { paintPageBackground, schemeBackground, tellWindowBackground } from './windowBackground';

let unsubscribe: (() => void) | null = null;

function apply(mode: ThemeMode): void {
  applyTheme(mode);
  const scheme = getEffectiveScheme(mode);
  const store = themeStore.getState();
  store.setThemeMode(mode);
  store.setEffectiveScheme(scheme);
  store.bumpThemeVersion();
  paintPageBackground(schemeBackground(scheme));
  void tellWindowBackground(schemeBackground(scheme));
}

export const themeModeService = {
  async initialize(): Promise<void> {
    const stored = await getItemAsync<string>(STORAGE_KEYS.themeMode);
    apply(typeof stored === 'string' && stored ? stored : 'dark');
    unsubscribe?.();
    unsubscribe = null;
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia('(prefers-color-scheme: light)');
    const onChange = () => {
      if (themeStore.getState().themeMode === 'system') apply('system');
    };
    query.addEventListener?.('change', onChange);
    unsubscribe = () => query.removeEventListener?.('change', onChange);
  },
  async setThemeMode(mode: ThemeMode): Promise<void> {
    await setItemAsync(STORAGE_KEYS.themeMode, mode);
    apply(mode);
  },
};
