// The page's in-memory key/value store, filled from local storage at start. Values may expire
// (a time to live in seconds); every change is mirrored into the registry store and raises
// "registry:" + key (or "registry:clear") on a page-local emitter.
import { getItemAsync } from '../storage/localStore';

type Listener = (...args: unknown[]) => void;
type Mirror = (data: Map<string, unknown>) => void;
type TimeoutMirror = (timeouts: Map<string, number>) => void;

const nowSeconds = () => Math.floor(Date.now() / 1000);

class CRegistry {
  private data = new Map<string, unknown>();
  private expiries = new Map<string, number>();
  private initialised = false;
  private listeners = new Map<string, Listener[]>();
  private mirrorData: Mirror | null = null;
  private mirrorTimeouts: TimeoutMirror | null = null;

  get isInitialised(): boolean {
    return this.initialised;
  }

  setItem(key: string, value: unknown, ttl = -1, force = false): void {
    if (!this.initialised && !force) {
      console.warn('(NOT INITIALIZED) Registry.setItem', key);
      return;
    }
    this.data.set(key, value);
    if (ttl !== -1) this.expiries.set(key, nowSeconds() + ttl);
    else this.expiries.delete(key);
    this.mirror();
    this.raise(`registry:${key}`, value);
  }

  getItem<T = unknown>(key: string): T | undefined {
    if (!this.initialised) {
      console.warn('(NOT INITIALIZED) Registry.getItem', key);
      return undefined;
    }
    this.dropExpired(key);
    return this.data.get(key) as T | undefined;
  }

  hasItem(key: string): boolean {
    if (!this.initialised) {
      console.warn('(NOT INITIALIZED) Registry.hasItem', key);
      return false;
    }
    this.dropExpired(key);
    const value = this.data.get(key);
    return value !== undefined && value !== null;
  }

  removeItem(key: string): void {
    if (!this.initialised) {
      console.warn('(NOT INITIALIZED) Registry.removeItem', key);
      return;
    }
    this.data.delete(key);
    this.expiries.delete(key);
    this.mirror();
    this.raise(`registry:${key}`, undefined);
  }

  clear(): void {
    if (!this.initialised) {
      console.warn('(NOT INITIALIZED) Registry.clear', '');
      return;
    }
    this.data.clear();
    this.expiries.clear();
    this.mirror();
    this.raise('registry:clear');
  }

  // Takes each stored key that holds a value, then marks the Registry initialised.
  async fillFromSecureStorage(keys: readonly string[]): Promise<void> {
    for (const key of keys) {
      const value = await getItemAsync(key);
      if (value !== null && value !== 'undefined' && value !== 'null') this.setItem(key, value, -1, true);
    }
    this.initialised = true;
  }

  addEventListener(name: string, handler: Listener): void {
    this.listeners.set(name, [...(this.listeners.get(name) ?? []), handler]);
  }

  removeEventListener(name: string, handler: Listener): void {
    this.listeners.set(
      name,
      (this.listeners.get(name) ?? []).filter((known) => known !== handler),
    );
  }

  // The registry store's setters; the current maps are handed over at once when there are any.
  observe(setData: Mirror, setTimeouts: TimeoutMirror): void {
    this.mirrorData = setData;
    this.mirrorTimeouts = setTimeouts;
    if (this.data.size > 0) this.mirror();
  }

  private dropExpired(key: string): void {
    const expiry = this.expiries.get(key);
    if (expiry === undefined || expiry >= nowSeconds()) return;
    this.data.delete(key);
    this.expiries.delete(key);
    this.mirror();
  }

  private mirror(): void {
    this.mirrorData?.(new Map(this.data));
    this.mirrorTimeouts?.(new Map(this.expiries));
  }

  private raise(name: string, ...args: unknown[]): void {
    for (const handler of this.listeners.get(name) ?? []) {
      try {
        handler(...args);
      } catch (error) {
        console.error('Registry listener error:', error);
      }
    }
  }
}

export type { CRegistry };

export const Registry = new CRegistry();
