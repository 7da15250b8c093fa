import { createStore } from 'zustand/vanilla';

import { hookFor } from './hook';

export interface ThemeStore {
  themeMode: string;
  effectiveScheme: string;
  themeVersion: number;
  setThemeMode(mode: string): void;
  setEffectiveScheme(scheme: string): void;
  bumpThemeVersion(): void;
}

export const themeStore = createStore<ThemeStore>()((set) => ({
  themeMode: 'dark',
  effectiveScheme: 'dark',
  themeVersion: 0,
  setThemeMode: (themeMode) => set({ themeMode }),
  setEffectiveScheme: (effectiveScheme) => set({ effectiveScheme }),
  bumpThemeVersion: () => set((state) => ({ themeVersion: state.themeVersion + 1 })),
}));

export const useThemeStore = hookFor(themeStore);
