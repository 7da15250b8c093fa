// The tray's requests: start towards a country, stop, and open a screen. Registered once, when
// this module first loads inside the program's window.
import { BackendStateStore } from '../api/BackendStateStore';
import { addEventListener, emit, RegisterEventHandler, showNotification } from '../bridge';
import { getCountryName } from '../countries/names';
import { connectionStore } from '../stores';
import { ConnectionManager } from './connectionManager';
import { serverService, type ServerEntry } from './serverService';

const t = (text: string) => ConnectionManager.translate(text);

function notifyFailure(text: string): void {
  showNotification(t('VPN Connection failed'), text).catch((error: unknown) =>
    console.error('showNotification error:', error),
  );
}

// The tray names a country by its code, in whatever letter case the program keeps it.
export async function handleStartByTray(payload: unknown): Promise<void> {
  const connected = ConnectionManager.isConnected();
  const connecting = ConnectionManager.isConnecting();
  if (connected || connecting) {
    console.log('refused from StartByTray because isConnected or isConnecting', connected, connecting);
    return;
  }
  const code = String(payload ?? '').toUpperCase();
  const servers = (await BackendStateStore.getServers()) as ServerEntry[];
  const match = servers
    .flatMap((entry) => entry.locations ?? [])
    .find((location) => String(location['country-iso-code'] ?? '').toUpperCase() === code);
  const server = match ? await serverService.selectRandom(match['country-iso-code']) : false;
  if (!server) {
    console.log('No server found, returning');
    notifyFailure(t('Failed to connect to a Server in %s, please try again').replace('%s', getCountryName(code) ?? code));
    return;
  }
  ConnectionManager.willConnect();
  const [ok, message] = await ConnectionManager.connectToServer(server, true);
  if (!ok) notifyFailure(message);
}

RegisterEventHandler('StartByTray', (_info, payload) => void handleStartByTray(payload));
RegisterEventHandler('StopByTray', () => void ConnectionManager.disconnect());
RegisterEventHandler('tray-disconnect', () => {
  void ConnectionManager.disconnect();
  emit('tray-disconnect');
});
RegisterEventHandler('NavigateByTray', (_info, payload) => void BackendStateStore.navigate(String(payload)));
addEventListener('tray-disconnect', () => connectionStore.getState().setHasUserWishedDisconnect(true));
