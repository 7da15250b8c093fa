// Binds the device settings to the settings store both ways.
import { useEffect } from 'react';

import { settingsStore } from '../stores';
import { deviceSettings } from './deviceSettings';

export function SettingsObserver() {
  useEffect(() => {
    deviceSettings.bindStore(settingsStore.getState().setSettings);
    const unsubscribe = settingsStore.subscribe((state) => deviceSettings.setSettings(state.settings));
    return () => {
      unsubscribe();
      deviceSettings.bindStore(null);
    };
  }, []);
  return null;
}
