// Hands the connection manager to the screens and mirrors its state into the UI store.
import { createContext, useContext, useEffect, type ReactNode } from 'react';

import { useSSE } from '../api/sse';
import { useConnectionStore } from '../stores';
import * as actions from './connectionActions';
import { ConnectionManager } from './connectionManager';
import { serverService } from './serverService';

function useConnectionValue() {
  const fields = useConnectionStore();
  return {
    connect: () => ConnectionManager.connect(),
    disconnect: actions.disconnect,
    setServer: actions.setServer,
    randomServer: actions.randomServer,
    isConnected: () => ConnectionManager.isConnected(),
    isConnecting: () => ConnectionManager.isConnecting(),
    CanConnect: () => ConnectionManager.canConnect(),
    GetConnectedServerData: actions.getConnectedServerData,
    GetConnectedServer: actions.getConnectedServer,
    CONNECTION_STATE: fields.connectionState,
    connectedTo: fields.connectedTo,
    connectionTime: fields.connectionTime,
    connectionMode: fields.connectionMode,
    ignoredServers: serverService.ignoredServers(),
  };
}

export type ConnectionContextValue = ReturnType<typeof useConnectionValue>;

const outside: ConnectionContextValue = {
  connect: async () => {},
  disconnect: async () => {},
  setServer: async () => [false, ''],
  randomServer: async () => false,
  isConnected: () => false,
  isConnecting: () => false,
  CanConnect: () => false,
  GetConnectedServerData: async () => false,
  GetConnectedServer: () => '',
  CONNECTION_STATE: 'disconnected',
  connectedTo: '',
  connectionTime: 0,
  connectionMode: 'openvpn',
  ignoredServers: [],
};

const ConnectionContext = createContext<ConnectionContextValue>(outside);

export const useConnectionManager = () => useContext(ConnectionContext);

export function ConnectionManagerObserver({ children }: { children: ReactNode }) {
  const sse = useSSE();
  const value = useConnectionValue();
  useEffect(() => {
    ConnectionManager.onStateChange(actions.copyConnectionState);
    actions.copyConnectionState();
    const unavailable = (data: unknown) => void actions.onServerUnavailable(data);
    sse.on('server_unavailable', unavailable);
    sse.on('server_available', actions.onServerAvailable);
    return () => {
      ConnectionManager.offStateChange(actions.copyConnectionState);
      sse.off('server_unavailable', unavailable);
      sse.off('server_available', actions.onServerAvailable);
    };
  }, [sse]);
  return <ConnectionContext.Provider value={value}>{children}</ConnectionContext.Provider>;
}
