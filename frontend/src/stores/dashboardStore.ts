import { createStore } from 'zustand/vanilla';

import { hookFor } from './hook';

export interface DashboardFields {
  connectionInfo: { DownloadSpeed: string; UploadSpeed: string; isDesktop: boolean } & Record<string, unknown>;
  screenState: {
    isDesktop: boolean;
    DownloadSpeed: string;
    UploadSpeed: string;
    ConnectedTime: string;
    ContainerFixStyle: object;
    ContentContainerStyle: object;
    ContainerStyle: object;
  } & Record<string, unknown>;
}

export interface DashboardStore extends DashboardFields {
  setConnectionInfo(info: Partial<DashboardFields['connectionInfo']>): void;
  setScreenState(state: Partial<DashboardFields['screenState']>): void;
  reset(): void;
}

const initial = (): DashboardFields => ({
  connectionInfo: { DownloadSpeed: 'n/A', UploadSpeed: 'n/A', isDesktop: false },
  screenState: {
    isDesktop: false,
    DownloadSpeed: 'n/A',
    UploadSpeed: 'n/A',
    ConnectedTime: 'Not Connected',
    ContainerFixStyle: {},
    ContentContainerStyle: {},
    ContainerStyle: {},
  },
});

export const dashboardStore = createStore<DashboardStore>()((set) => ({
  ...initial(),
  setConnectionInfo: (info) => set((state) => ({ connectionInfo: { ...state.connectionInfo, ...info } })),
  setScreenState: (screen) => set((state) => ({ screenState: { ...state.screenState, ...screen } })),
  reset: () => set(initial()),
}));

export const useDashboardStore = hookFor(dashboardStore);
