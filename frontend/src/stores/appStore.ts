import { createStore } from 'zustand/vanilla';

import type { UnsupportedReason } from '../vpn/constants';
import { hookFor } from './hook';

export interface AppFields {
  language: string;
  isVersionSupported: boolean;
  unsupportedReason: UnsupportedReason | false;
  backendConnected: boolean;
  width: { maxWidth: number | string; width: number | string };
  shouldShowLoadingScreen: number;
  isUpdateRequired: boolean;
  updateProgress: number;
}

export interface AppStore extends AppFields {
  setLanguage(language: string): void;
  setVersionSupported(supported: boolean): void;
  setUnsupportedReason(reason: UnsupportedReason | false | ''): void;
  setBackendConnected(connected: boolean): void;
  setWidth(width: AppFields['width']): void;
  setShowLoadingScreen(show: number): void;
  setUpdateRequired(required: boolean): void;
  setUpdateProgress(progress: number): void;
  reset(): void;
}

const initial = (): AppFields => ({
  language: 'EN',
  isVersionSupported: false,
  unsupportedReason: false,
  backendConnected: false,
  width: { maxWidth: 1000, width: 1000 },
  shouldShowLoadingScreen: 1,
  isUpdateRequired: false,
  updateProgress: 0,
});

export const appStore = createStore<AppStore>()((set) => ({
  ...initial(),
  setLanguage: (language) => set({ language }),
  setVersionSupported: (isVersionSupported) => set({ isVersionSupported }),
  // No reason is kept as false, also when it comes as the empty text.
  setUnsupportedReason: (reason) => set({ unsupportedReason: reason || false }),
  setBackendConnected: (backendConnected) => set({ backendConnected }),
  setWidth: (width) => set({ width }),
  setShowLoadingScreen: (shouldShowLoadingScreen) => set({ shouldShowLoadingScreen }),
  setUpdateRequired: (isUpdateRequired) => set({ isUpdateRequired }),
  setUpdateProgress: (updateProgress) => set({ updateProgress }),
  reset: () => set(initial()),
}));

export const useAppStore = hookFor(appStore);
