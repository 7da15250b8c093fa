// Pressing a server in the list: disconnect from the connected one, switch (after asking) while
// another is connected, or connect at once.
import { alert } from '../../bridge';
import type { ServerEntry } from '../../vpn/serverService';
import { confirmDisconnect } from '../shared/confirmDisconnect';

export interface PressContext {
  connectedTo: string;
  connectionMode: string;
  serverList: ServerEntry[];
  disconnect(userWish?: boolean): Promise<void>;
  setServer(server: ServerEntry, force?: boolean): Promise<[boolean, string]>;
  _: (key: string) => string;
}

export async function pressServer(id: string, context: PressContext): Promise<void> {
  const { connectedTo, connectionMode, _ } = context;
  if (id === connectedTo) {
    if (await confirmDisconnect(connectionMode, _)) await context.disconnect(true);
    return;
  }
  try {
    const entry = context.serverList.find((item) => item.id === id);
    if (entry && connectedTo !== '' && !(await confirmDisconnect(connectionMode, _))) return;
    if (!entry) throw new Error(`no server ${id}`);
    const [ok, message] = await context.setServer(entry, true);
    if (!ok) alert(_(message));
  } catch (error) {
    console.error('pressServer error:', error);
    await context.disconnect(false).catch(() => {});
    alert(_('An internal error occurred'));
  }
}
