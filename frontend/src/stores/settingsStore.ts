import { createStore } from 'zustand/vanilla';

import { hookFor } from './hook';

export type Settings = Record<string, unknown>;

export interface SettingsStore {
  settings: Settings;
  setSettings(settings: Settings): void;
  updateSettings(settings: Settings): void;
  getSetting(key: string, fallback?: unknown): unknown;
  reset(): void;
}

export const settingsStore = createStore<SettingsStore>()((set, get) => ({
  settings: {},
  setSettings: (settings) => set({ settings }),
  updateSettings: (settings) => set((state) => ({ settings: { ...state.settings, ...settings } })),
  getSetting: (key, fallback = null) => (key in get().settings ? get().settings[key] : fallback),
  reset: () => set({ settings: {} }),
}));

export const useSettingsStore = hookFor(settingsStore);
