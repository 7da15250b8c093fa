// What the screens do with connections, on top of the manager: each action also keeps the UI
// store's connection record in step.
import { connectionStore } from '../stores';
import { ConnectionManager, type ConnectAnswer } from './connectionManager';
import { regionId, serverService, type ServerEntry } from './serverService';

const record = () => connectionStore.getState();

// Copies the manager's state into the UI record.
export function copyConnectionState(): void {
  const state = ConnectionManager.getConnectionState();
  record().updateConnection({
    connectionState: state.CONNECTION_STATE,
    connectedTo: state.connectedTo,
    connectionTime: state.connectionTime,
    connectionMode: state.connectionMode,
  });
}

function markDisconnected(): void {
  record().updateConnection({
    connectionState: 'disconnected',
    connectedTo: '',
    connectionTime: -1,
    connectionMode: ConnectionManager.connectionMode(),
  });
}

export async function disconnect(userWish = false): Promise<void> {
  await ConnectionManager.disconnect();
  markDisconnected();
  if (userWish) record().setHasUserWishedDisconnect(true);
}

async function connectShown(server: ServerEntry, force: boolean): Promise<ConnectAnswer> {
  record().updateConnection({ connectionState: 'connecting', connectedTo: regionId(server), connectionTime: -1 });
  const answer = await ConnectionManager.connectToServer(server, force);
  if (!answer[0]) {
    await ConnectionManager.disconnect().catch((error: unknown) => console.error('disconnect error:', error));
    markDisconnected();
  }
  return answer;
}

export const setServer = (server: ServerEntry, force = false) => connectShown(server, force);

export async function randomServer(connect = true, country?: string): Promise<ServerEntry | false> {
  if (connect) ConnectionManager.willConnect();
  const server = await serverService.selectRandom(country);
  if (!server) return false;
  if (!connect) return server;
  await connectShown(server, true);
  return server;
}

export async function getConnectedServerData(): Promise<ServerEntry | false> {
  const current = ConnectionManager.connectedServer();
  if (!current) return false;
  return (await serverService.getServerData(current)) ?? false;
}

export function getConnectedServer(): string {
  ConnectionManager.willConnect();
  return ConnectionManager.connectedServer();
}

// The backend's server events: an unavailable server leaves random selection (and the tunnel,
// when it is the connected one); an available one comes back.
export async function onServerUnavailable(data: unknown): Promise<void> {
  const ip = (data as { ip?: unknown } | null)?.ip;
  if (typeof ip !== 'string') return;
  serverService.addIgnoredServer(ip);
  if (record().connectionState !== 'connected') return;
  const current = await getConnectedServerData();
  if (current && current.ip === ip) await disconnect();
}

export function onServerAvailable(data: unknown): void {
  const ip = (data as { ip?: unknown } | null)?.ip;
  if (typeof ip === 'string') serverService.removeIgnoredServer(ip);
}
