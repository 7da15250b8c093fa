// The desktop host's page object, and what the page can tell about where it runs.

export interface HostEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface DesktopHost {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  event: {
    listen(event: string, handler: (event: HostEvent) => void): Promise<() => void>;
  };
  // The HTTP plugin's fetch: a standard fetch carried out by the program (within its URL scope).
  fetch?: (input: string, init?: RequestInit) => Promise<Response>;
}

declare global {
  interface Window {
    __WEBSHELL__?: DesktopHost;
  }
}

// The page object the program places on the page before any script runs, or null outside it.
export function desktopHost(): DesktopHost | null {
  return (typeof window !== 'undefined' && window.__WEBSHELL__) || null;
}

export function isDesktopHost(): boolean {
  return desktopHost() !== null;
}

export const isDesktop = isDesktopHost;

export function isWeb(): boolean {
  return !isDesktopHost();
}

export const isNative = (): boolean => false;
export const isIOS = (): boolean => false;
export const isAndroid = (): boolean => false;

export type Platform = 'darwin' | 'win32' | 'linux';

export function getPlatform(): Platform | false {
  if (!isDesktopHost()) return false;
  if (typeof navigator === 'undefined' || !navigator) return 'linux';
  const agent = String(navigator.userAgent ?? '').toLowerCase();
  if (agent.includes('mac')) return 'darwin';
  if (agent.includes('win')) return 'win32';
  return 'linux';
}

export function getOS(): 'MACOS' | 'WINDOWS' | 'LINUX' | false {
  const platform = getPlatform();
  if (platform === false) return false;
  if (platform === 'darwin') return 'MACOS';
  if (platform === 'win32') return 'WINDOWS';
  return 'LINUX';
}

export function isWindowsDesktopHost(): boolean {
  return getPlatform() === 'win32';
}

// The fetch that reaches the provider's backend: the program's inside its window, the page's own
// outside it; null when the program offers none.
export function hostFetch(): ((input: string, init?: RequestInit) => Promise<Response>) | null {
  const host = desktopHost();
  if (!host) return typeof fetch === 'function' ? (input, init) => fetch(input, init) : null;
  return host.fetch ? (input, init) => host.fetch!(input, init) : null;
}
