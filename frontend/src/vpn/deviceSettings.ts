// The device settings: one object kept in the program's settings key "device_settings" (and
// copied to local storage), loaded when this module loads and handed to the settings store.
import { getSettings, setSettings } from '../bridge';
import { STORAGE_KEYS } from '../storage/keys';
import { setItemAsync } from '../storage/localStore';

type Settings = Record<string, unknown>;
type Setter = (settings: Settings) => void;

class CDeviceSettings {
  private settings: Settings = {};
  private loaded = false;
  private loading: Promise<void> | null = null;
  private toStore: Setter | null = null;

  constructor() {
    void this.initialize();
  }

  initialize(): Promise<void> {
    if (this.loaded) return Promise.resolve();
    this.loading ??= this.load();
    return this.loading;
  }

  private async load(): Promise<void> {
    let stored: unknown = null;
    try {
      stored = await getSettings('device_settings');
    } catch (error) {
      console.error('getSettings error:', error);
    }
    if (typeof stored === 'string') {
      try {
        const parsed = JSON.parse(stored);
        if (parsed && typeof parsed === 'object') this.settings = { ...parsed, ...this.settings };
      } catch (error) {
        console.error('Error parsing settings', error);
      }
    } else if (stored && typeof stored === 'object') {
      this.settings = { ...(stored as Settings), ...this.settings };
    }
    this.loaded = true;
    this.toStore?.({ ...this.settings });
  }

  isAvailable(): boolean {
    return this.loaded;
  }

  get(key: string): unknown {
    return key in this.settings ? this.settings[key] : false;
  }

  async set(key: string, value: unknown): Promise<void> {
    this.settings = { ...this.settings, [key]: value };
    const text = JSON.stringify(this.settings);
    await setItemAsync(STORAGE_KEYS.deviceSettings, text);
    try {
      await setSettings('device_settings', text);
    } catch (error) {
      console.error('setSettings error:', error);
    }
    this.toStore?.({ ...this.settings });
  }

  // Merges a change made elsewhere (the settings store) without saving it.
  setSettings(partial: Settings): void {
    this.settings = { ...this.settings, ...partial };
  }

  // The settings store's setter; settings loaded before it arrives are handed over at once.
  bindStore(setter: Setter | null): void {
    this.toStore = setter;
    if (setter && this.loaded) setter({ ...this.settings });
  }

  async getUpdateChannel(): Promise<string> {
    const channel = await getSettings('update_channel');
    return typeof channel === 'string' && channel ? channel : 'PRODUCTION';
  }

  setUpdateChannel(channel: string): Promise<unknown> {
    return setSettings('update_channel', channel);
  }
}

export type { CDeviceSettings };

export const deviceSettings = new CDeviceSettings();
