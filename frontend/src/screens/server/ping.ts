// A server's ping: one HEAD request to its relay's ping file, timed to the response headers,
// and how the indicator shows a result.
import { BackendStateStore } from '../../api/BackendStateStore';
import { isWindowsDesktopHost } from '../../bridge';

export const PING_INTERVAL_MS = 10000;
export const PING_START = { text: 'n/a', color: '#4CAF50' } as const;

// Half the time until the headers arrived. Inside the program on Windows the web view adds two
// seconds to a slow first answer, which is taken off again.
export function pingFromElapsed(elapsedMs: number, windows: boolean): number {
  const d = windows && elapsedMs > 2000 ? elapsedMs - 2000 : elapsedMs;
  return Math.floor(d / 2);
}

export async function measurePing(subdomain: string, fetcher: typeof fetch = fetch): Promise<number> {
  const url = String(BackendStateStore.getPingURL()).replace('%s', subdomain);
  const t0 = performance.now();
  try {
    await fetcher(url, { method: 'HEAD' });
  } catch {
    throw new Error(`Ping failed for ${subdomain}`);
  }
  return pingFromElapsed(performance.now() - t0, isWindowsDesktopHost());
}

export function pingColor(ms: number): string {
  if (ms <= 300) return '#4CAF50';
  if (ms <= 800) return '#FFC107';
  return '#F44336';
}

// The indicator's text and colour for a measured ping, with the language's name of the unit; a
// positive distance (km) adds its time.
export function pingDisplay(ms: number, distance?: number, unit = 'ms'): { text: string; color: string } {
  const total = distance && distance > 0 ? ms + Math.trunc(distance / 244) : ms;
  return { text: `${total} ${unit}`, color: pingColor(total) };
}
