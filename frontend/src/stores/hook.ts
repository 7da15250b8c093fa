// A React hook over a plain store: a screen subscribes to the fields it selects.
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';

export type StoreHook<S> = {
  (): S;
  <T>(selector: (state: S) => T): T;
} & StoreApi<S>;

export function hookFor<S>(store: StoreApi<S>): StoreHook<S> {
  const use = <T,>(selector: (state: S) => T = (state) => state as unknown as T) => useStore(store, selector);
  return Object.assign(use, store) as StoreHook<S>;
}
