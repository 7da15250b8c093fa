// Server entries: their region ids, look-up, the servers left out of random selection, and the
// random choice.
import { Vpn } from '../api/vpn';

export interface ServerEntry {
  ip?: string;
  'country-iso-code'?: string;
  city?: string;
  subdomain?: string;
  locations?: ServerEntry[];
  [member: string]: unknown;
}

const clean = (text: string) => text.toLowerCase().replace(/[^a-z0-9]/g, '_');

// The place of a server entry, country and city: the name the program's tray and its
// "current_server" know a server by (the tray's list holds no subdomains).
export function placeId(server: ServerEntry): string {
  return `${server['country-iso-code'] ?? ''}:${clean(String(server.city ?? ''))}`;
}

// The name of a server entry in the front end.
export function regionId(server: ServerEntry): string {
  return server.subdomain ? clean(server.subdomain) : placeId(server);
}

// The country and city of a region id: the first two characters and those from the fourth on.
export function splitRegionId(id: string): { country: string; city: string } {
  return { country: id.slice(0, 2), city: id.slice(3) };
}

let ignored: string[] = [];

export function addIgnoredServer(ip: string): void {
  if (!ignored.includes(ip)) ignored = [...ignored, ip];
}

export function removeIgnoredServer(ip: string): void {
  ignored = ignored.filter((known) => known !== ip);
}

export const ignoredServers = (): string[] => [...ignored];

async function servers(): Promise<ServerEntry[]> {
  return (await Vpn.getServers()) as ServerEntry[];
}

// A uniformly random location of a server that is not left out, of the country when one is
// given; false when there is none.
export async function selectRandom(country?: string): Promise<ServerEntry | false> {
  const candidates = (await servers())
    .filter((entry) => !entry.ip || !ignored.includes(entry.ip))
    .flatMap((entry) => (Array.isArray(entry.locations) ? entry.locations : []))
    .filter((location) => !country || location['country-iso-code'] === country);
  if (candidates.length === 0) return false;
  for (let i = candidates.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [candidates[i], candidates[j]] = [candidates[j], candidates[i]];
  }
  return candidates[0];
}

export async function getServerData(id: string): Promise<ServerEntry | null> {
  for (const entry of await servers()) {
    if (regionId(entry) === id) return entry;
    for (const location of entry.locations ?? []) if (regionId(location) === id) return location;
  }
  return null;
}

export const serverService = {
  selectRandom,
  getServerData,
  addIgnoredServer,
  removeIgnoredServer,
  ignoredServers,
  regionId,
};
