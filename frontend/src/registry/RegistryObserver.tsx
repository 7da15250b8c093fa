// Hands the registry store's setters to the Registry, so screens see its values.
import { useEffect } from 'react';

import { registryStore } from '../stores';
import { Registry } from './registry';

export function RegistryObserver() {
  useEffect(() => {
    const store = registryStore.getState();
    Registry.observe(store.setData, (timeouts) => store.setTimeouts(timeouts));
  }, []);
  return null;
}
