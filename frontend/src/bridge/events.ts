// The program's events, under the names the front end gives them.
import { desktopHost } from './host';

export interface EventInfo {
  sender: null;
  type: string;
  reply: () => void;
}

export type ProgramEventHandler = (info: EventInfo, payload: unknown) => void;

const PROGRAM_EVENTS: Record<string, string> = {
  ConnectionStateChange: 'vpn://connection-state',
  BackendConnected: 'vpn://backend-connected',
  StartByTray: 'tray://start-request',
  StopByTray: 'tray://stop-request',
  'tray-disconnect': 'tray://stop-request',
  NavigateByTray: 'tray://navigate',
  ReconnectFailed: 'vpn://reconnect-failed',
  FcmMessage: 'fcm://message',
  FcmToken: 'fcm://token',
};

export function programEventName(name: string): string {
  return PROGRAM_EVENTS[name] ?? name;
}

// Listens for the program's event `name` for the rest of the page's life; false outside the host.
export function RegisterEventHandler(name: string, handler: ProgramEventHandler): boolean {
  const host = desktopHost();
  if (!host) return false;
  const type = programEventName(name);
  host.event
    .listen(type, (event) => handler({ sender: null, type, reply: () => {} }, event.payload)).catch((error: unknown) => {
    console.error('RegisterEventHandler error:', error);
  });
  return true;
}

// Listens for the program's event `name` until the answer is called; outside the host nothing is
// listened to.
export function listenProgramEvent(name: string, handler: (payload: unknown) => void): () => void {
  const host = desktopHost();
  if (!host) return () => {};
  let stopped = false;
  let unlisten: (() => void) | null = null;
  host.event
    .listen(programEventName(name), (event) => {
      if (!stopped) handler(event.payload);
    })
    .then(
      (stop) => (stopped ? stop() : (unlisten = stop)),
      (error: unknown) => console.error('listenProgramEvent error:', error),
    );
  return () => {
    stopped = true;
    unlisten?.();
  };
}
