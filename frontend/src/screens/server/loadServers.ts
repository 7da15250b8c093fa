// Loads the server list into the server store: grouped, ordered and flattened.
import { User } from '../../account/user';
import { BackendStateStore } from '../../api/BackendStateStore';
import { serverStore } from '../../stores';
import { serverService, type ServerEntry } from '../../vpn/serverService';
import { flatServerList, groupServers, orderGroups, type Grouping } from './serverGroups';

let lastGrouping: Grouping = 'smart';

export function setLastGrouping(grouping: Grouping): void {
  lastGrouping = grouping;
}

export async function loadServers(refresh = false): Promise<void> {
  if (refresh) await BackendStateStore.reload(true);
  const ignored = serverService.ignoredServers();
  const entries = ((await BackendStateStore.getServers()) as ServerEntry[]).filter((entry) => !entry.ip || !ignored.includes(entry.ip));
  const grouping = refresh ? lastGrouping : serverStore.getState().groupBy;
  serverStore.getState().updateServers(orderGroups(groupServers(entries, grouping)), flatServerList(entries));
}

// Pull to refresh: a second later the account syncs again and the list reloads.
export function pullToRefresh(): Promise<void> {
  serverStore.getState().setRefreshing(true);
  return new Promise((resolve) => {
    setTimeout(() => {
      User.resetSync();
      void loadServers(true).finally(resolve);
    }, 1000);
  });
}
