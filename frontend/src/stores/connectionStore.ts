import { createStore } from 'zustand/vanilla';

import { setVpnState } from '../bridge/commands';
import { hookFor } from './hook';

export type ConnectionStateText = 'disconnected' | 'connecting' | 'connected' | 'disconnecting';

export interface ConnectionFields {
  connectionState: ConnectionStateText;
  connectedTo: string;
  connectionTime: number;
  connectionMode: string;
  hasUserWishedDisconnect: boolean;
}

export interface ConnectionStore extends ConnectionFields {
  setConnectionState(state: ConnectionStateText): void;
  setConnectedTo(server: string): void;
  setConnectionTime(ms: number): void;
  setConnectionMode(mode: string): void;
  setHasUserWishedDisconnect(wished: boolean): void;
  updateConnection(fields: Partial<ConnectionFields>): void;
  connect(server: string, mode?: string): void;
  connected(server: string, mode: string): void;
  disconnect(): void;
  disconnected(): void;
  reset(): void;
}

const initial = (): ConnectionFields => ({
  connectionState: 'disconnected',
  connectedTo: '',
  connectionTime: 0,
  connectionMode: 'openvpn',
  hasUserWishedDisconnect: false,
});

// Tells the program (its tray) whether a tunnel is up; a failure changes nothing here.
function reportVpnState(connected: boolean): void {
  setVpnState(connected).catch((error: unknown) => console.warn('setVpnState failed:', error));
}

export const connectionStore = createStore<ConnectionStore>()((set) => ({
  ...initial(),
  setConnectionState: (connectionState) => set({ connectionState }),
  setConnectedTo: (connectedTo) => set({ connectedTo }),
  setConnectionTime: (connectionTime) => set({ connectionTime }),
  setConnectionMode: (connectionMode) => set({ connectionMode }),
  setHasUserWishedDisconnect: (hasUserWishedDisconnect) => set({ hasUserWishedDisconnect }),
  updateConnection: (fields) => set(fields),
  connect: (server, mode = 'openvpn') =>
    set({ connectionState: 'connecting', connectedTo: server, connectionMode: mode, hasUserWishedDisconnect: false }),
  connected: (server, mode) => {
    set({ connectionState: 'connected', connectedTo: server, connectionMode: mode, connectionTime: Date.now() });
    reportVpnState(true);
  },
  disconnect: () => set({ connectionState: 'disconnecting', hasUserWishedDisconnect: true }),
  disconnected: () => {
    set({ connectionState: 'disconnected', connectedTo: '', connectionTime: 0 });
    reportVpnState(false);
  },
  reset: () => set(initial()),
}));

export const useConnectionStore = hookFor(connectionStore);
