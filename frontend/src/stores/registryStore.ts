// The page's mirror of the Registry: values and the timers kept under their keys.
import { createStore } from 'zustand/vanilla';

import { hookFor } from './hook';

type Timer = ReturnType<typeof setTimeout> | number;

export interface RegistryStore {
  data: Map<string, unknown>;
  timeouts: Map<string, Timer>;
  setData(data: Map<string, unknown>): void;
  setTimeouts(timeouts: Map<string, Timer>): void;
  getValue(key: string): unknown;
  setValue(key: string, value: unknown): void;
  deleteValue(key: string): void;
  updateData(values: Record<string, unknown>): void;
  setTimeout(key: string, timer: Timer): void;
  clearTimeout(key: string): void;
  reset(): void;
}

export const registryStore = createStore<RegistryStore>()((set, get) => ({
  data: new Map(),
  timeouts: new Map(),
  setData: (data) => set({ data }),
  setTimeouts: (timeouts) => set({ timeouts }),
  getValue: (key) => get().data.get(key),
  setValue: (key, value) => set((state) => ({ data: new Map(state.data).set(key, value) })),
  deleteValue: (key) =>
    set((state) => {
      const data = new Map(state.data);
      data.delete(key);
      return { data };
    }),
  updateData: (values) => set((state) => ({ data: new Map([...state.data, ...Object.entries(values)]) })),
  setTimeout: (key, timer) => set((state) => ({ timeouts: new Map(state.timeouts).set(key, timer) })),
  clearTimeout: (key) =>
    set((state) => {
      const timer = state.timeouts.get(key);
      if (timer === undefined) return {};
      clearTimeout(timer);
      const timeouts = new Map(state.timeouts);
      timeouts.delete(key);
      return { timeouts };
    }),
  reset: () => {
    for (const timer of get().timeouts.values()) clearTimeout(timer);
    set({ data: new Map(), timeouts: new Map() });
  },
}));

export const useRegistryStore = hookFor(registryStore);
