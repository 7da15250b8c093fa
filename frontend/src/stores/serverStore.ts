import { createStore } from 'zustand/vanilla';

import { hookFor } from './hook';

export interface ServerFields {
  servers: Record<string, unknown>;
  serverList: unknown[];
  groupBy: string;
  refreshing: boolean;
  screenState: { user: Record<string, unknown> } & Record<string, unknown>;
}

export interface ServerStore extends ServerFields {
  setServers(servers: ServerFields['servers']): void;
  setServerList(serverList: unknown[]): void;
  setGroupBy(groupBy: string): void;
  setRefreshing(refreshing: boolean): void;
  setScreenState(screenState: ServerFields['screenState']): void;
  refresh(): void;
  updateServers(servers: ServerFields['servers'], serverList: unknown[]): void;
  reset(): void;
}

const initial = (): ServerFields => ({
  servers: {},
  serverList: [],
  groupBy: 'smart',
  refreshing: false,
  screenState: { user: {} },
});

export const serverStore = createStore<ServerStore>()((set) => ({
  ...initial(),
  setServers: (servers) => set({ servers }),
  setServerList: (serverList) => set({ serverList }),
  setGroupBy: (groupBy) => set({ groupBy }),
  setRefreshing: (refreshing) => set({ refreshing }),
  setScreenState: (screenState) => set({ screenState }),
  refresh: () => set({ refreshing: true }),
  updateServers: (servers, serverList) => set({ servers, serverList, refreshing: false }),
  reset: () => set(initial()),
}));

export const useServerStore = hookFor(serverStore);
