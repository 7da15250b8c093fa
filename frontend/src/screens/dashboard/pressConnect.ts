// The dashboard's presses: connect to a server of the service's choosing, or disconnect after
// asking.
import { alert } from '../../bridge';
import type { ServerEntry } from '../../vpn/serverService';
import { confirmDisconnect } from '../shared/confirmDisconnect';

export interface DashboardActions {
  backendConnected: boolean;
  isConnecting(): boolean;
  CONNECTION_STATE: string;
  connectionMode: string;
  randomServer(connect?: boolean): Promise<ServerEntry | false>;
  disconnect(userWish?: boolean): Promise<void>;
  _: (key: string) => string;
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function askAndDisconnect(actions: DashboardActions): Promise<void> {
  await pause(100);
  if (await confirmDisconnect(actions.connectionMode, actions._)) await actions.disconnect(true);
}

export async function onPress(actions: DashboardActions): Promise<void> {
  if (actions.CONNECTION_STATE === 'connected') return askAndDisconnect(actions);
  if ((await actions.randomServer(true)) === false) await actions.disconnect(true);
}

export const onCancelConnection = (actions: DashboardActions) => askAndDisconnect(actions);

// The button itself (on release).
export function pressConnectButton(actions: DashboardActions): Promise<void> {
  if (!actions.backendConnected) {
    alert(actions._('Backend is not connected'));
    return Promise.resolve();
  }
  if (actions.isConnecting()) return onCancelConnection(actions);
  return onPress(actions);
}
