// What the page does once per load inside the program: it follows the daemon link and the tunnel
// state into the stores, and tells the program that the front end is ready.
import { FrontendReady, getAppDataDir, isDesktopHost, RegisterEventHandler } from '../bridge';
import { appStore, connectionStore } from '../stores';
import { CONNECTION_STATE_STRINGS } from '../vpn/constants';
import * as platform from '../vpn/platformHandlers';

function copyTunnelState(): void {
  const state = CONNECTION_STATE_STRINGS[platform.getConnectionState()];
  if (!state) return;
  connectionStore.getState().updateConnection({
    connectionState: state as 'disconnected' | 'connecting' | 'connected' | 'disconnecting',
    connectedTo: state === 'disconnected' ? '' : platform.getCurrentServer(),
    connectionTime: Math.max(platform.getConnectedAt(), 0),
  });
}

// The program's data folder once it is known (the tunnel start needs it).
export let appDataDir: Promise<string | false> = Promise.resolve(false);

export function startPage(): void {
  if (!isDesktopHost()) return;
  RegisterEventHandler('BackendConnected', (_info, payload) =>
    appStore.getState().setBackendConnected(String(payload) === '1'),
  );
  platform.addOnStateChangeCallback(copyTunnelState);
  FrontendReady().catch((error: unknown) => console.error('FrontendReady error:', error));
  appDataDir = getAppDataDir().catch((error: unknown) => {
    console.error('getAppDataDir error:', error);
    return false as const;
  });
}
