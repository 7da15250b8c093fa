// The server list's groups: entries grouped by "smart" or by category, each group sorted by name,
// the groups in display order, and the flat list that presses are resolved against.
import { regionId, type ServerEntry } from '../../vpn/serverService';

export type Grouping = 'smart' | 'category' | string;
export type GroupedEntry = ServerEntry & { id: string };
export type Groups = Record<string, GroupedEntry[]>;

// Title and description (translation keys) of each group key; other categories are titled by
// their key; "-1" (entries without a category) has no heading.
export const GROUP_TEXTS: Record<string, { title: string; description?: string }> = {
  Smart: {
    title: 'Smart Servers',
    description:
      'Smart servers are optimized for low latency, the server initiates a internal connection to a Server near the requested resource. Therefore a Smart server can not offer a predicatable IP address, since it might hop (internally) to a Server in a different location.',
  },
  Standard: { title: 'Standard Servers' },
  general: { title: 'General Servers' },
  gaming: { title: 'Gaming Servers', description: 'Gaming servers are optimized for gaming and low latency.' },
  social: { title: 'Social Servers' },
  streaming: { title: 'Streaming Servers', description: 'Streaming servers are optimized for streaming and high bandwidth.' },
};

export const NO_HEADING_GROUP = '-1';

export function groupTitle(key: string): string | null {
  if (key === NO_HEADING_GROUP) return null;
  return GROUP_TEXTS[key]?.title ?? key;
}

const byCharCode = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function copyWithId(entry: ServerEntry): GroupedEntry {
  const copy: GroupedEntry = { ...entry, id: regionId(entry) };
  if (Array.isArray(entry.locations)) copy.locations = entry.locations.map((location) => ({ ...location }));
  return copy;
}

function groupKeys(entry: ServerEntry, grouping: Grouping): string[] {
  if (grouping === 'category') {
    const categories = entry.category;
    return Array.isArray(categories) && categories.length > 0 ? categories.map(String) : [NO_HEADING_GROUP];
  }
  return [entry.smart ? 'Smart' : 'Standard'];
}

export function groupServers(entries: ServerEntry[], grouping: Grouping): Groups {
  const groups: Groups = {};
  for (const entry of entries) {
    const copy = copyWithId(entry);
    for (const key of groupKeys(entry, grouping)) (groups[key] ??= []).push(copy);
  }
  for (const list of Object.values(groups)) list.sort((a, b) => byCharCode(String(a['name-pretty'] ?? ''), String(b['name-pretty'] ?? '')));
  return groups;
}

// Non-empty groups; "general" last, the others by character code.
export function orderGroups(groups: Groups): Groups {
  const keys = Object.keys(groups)
    .filter((key) => groups[key].length > 0)
    .sort((a, b) => (a === 'general' ? 1 : b === 'general' ? -1 : byCharCode(a, b)));
  return Object.fromEntries(keys.map((key) => [key, groups[key]]));
}

// Each top-level entry, then its locations with their region ids. A top-level entry with at most
// one location carries its own region id as well, so pressing its card resolves to it.
export function flatServerList(entries: ServerEntry[]): ServerEntry[] {
  return entries.flatMap((entry) => {
    const locations = Array.isArray(entry.locations) ? entry.locations : [];
    const top: ServerEntry = locations.length > 1 ? entry : { ...entry, id: regionId(entry) };
    return [top, ...locations.map((location) => ({ ...location, id: regionId(location) }))];
  });
}
