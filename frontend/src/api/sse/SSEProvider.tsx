// The server-sent-events context for screens, and the observer that opens the stream once per
// page.
import { createContext, useContext, useEffect, type ReactNode } from 'react';

import { SSE, type EventHandler } from './csse';

export interface SSEContextValue {
  on(name: string, handler: EventHandler): void;
  off(name: string, handler: EventHandler): void;
}

function guarded(action: (name: string, handler: EventHandler) => void) {
  return (name: string, handler: EventHandler) => {
    try {
      action(name, handler);
    } catch (error) {
      console.error('Error setting up SSE', error);
    }
  };
}

const value: SSEContextValue = {
  on: guarded((name, handler) => SSE.on(name, handler)),
  off: guarded((name, handler) => SSE.off(name, handler)),
};

export const SSEContext = createContext<SSEContextValue>(value);

export function SSEProvider({ children }: { children: ReactNode }) {
  return <SSEContext.Provider value={value}>{children}</SSEContext.Provider>;
}

export const useSSE = () => useContext(SSEContext);

// Opens the stream and ends the tunnel when the backend says so.
export function SSEObserver({ onDisconnect }: { onDisconnect: () => unknown }) {
  useEffect(() => {
    const handler = () => void onDisconnect();
    SSE.on('vpn_disconnect', handler);
    void SSE.setupSSE();
    return () => SSE.off('vpn_disconnect', handler);
  }, [onDisconnect]);
  return null;
}
