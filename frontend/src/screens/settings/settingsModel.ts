// The Settings screen's own state and its handlers: the program's answers (tray mode, autostart,
// kill switch) and the changes the user makes.
import { createStore } from 'zustand/vanilla';

import {
  disableKillSwitch,
  enableKillSwitch,
  getAutostart,
  getKillSwitchStatus,
  getOS,
  getTrayMode,
  isDesktopHost,
  setAutostart,
  setTrayMode,
} from '../../bridge';
import { deviceSettings } from '../../vpn/deviceSettings';

export interface SettingsState {
  traymode: boolean;
  autostart: boolean;
  killswitch: boolean;
  allow_lan: boolean;
  updateChannel: string;
}

// Switch keys that are stored in the device settings (tray mode and autostart also go to the
// program).
export const STORED_SWITCHES = ['traymode', 'autostart', 'connect_appstart', 'use_halvane_dns', 'show_notifications', 'anon_statistics', 'anon_ping'] as const;

const succeeded = (reply: unknown) => Boolean(reply && typeof reply === 'object' && (reply as { success?: unknown }).success);

export function createSettingsModel() {
  const store = createStore<SettingsState>()(() => ({
    traymode: false,
    autostart: false,
    killswitch: false,
    allow_lan: false,
    updateChannel: 'PRODUCTION',
  }));
  const set = (partial: Partial<SettingsState>) => store.setState(partial);

  return {
    store,

    // The program's answers, each shown as soon as it arrives.
    async load(): Promise<void> {
      const channel = deviceSettings.getUpdateChannel().then((updateChannel) => set({ updateChannel }), () => {});
      if (!isDesktopHost()) return void (await channel);
      const tray = getTrayMode().then(async (on) => {
        if (on && getOS() === 'LINUX') {
          await setTrayMode(false);
          set({ traymode: false });
        } else set({ traymode: on });
      });
      const autostart = getAutostart().then((on) => set({ autostart: on === true }));
      const killSwitch = getKillSwitchStatus().then((status) => {
        if (status) set({ killswitch: Boolean(status.enabled), allow_lan: Boolean(status.allow_lan) });
      });
      await Promise.allSettled([channel, tray, autostart, killSwitch]);
    },

    async setStored(key: string, value: boolean): Promise<void> {
      await deviceSettings.set(key, value);
      if (isDesktopHost() && key === 'traymode') await setTrayMode(value);
      if (isDesktopHost() && key === 'autostart') await setAutostart(value);
      if (key === 'traymode' || key === 'autostart') set({ [key]: value });
    },

    // Shown at once; a refusal turns the switch back.
    async setKillSwitch(on: boolean): Promise<void> {
      set({ killswitch: on });
      const reply = on ? await enableKillSwitch(store.getState().allow_lan, []) : await disableKillSwitch();
      if (!succeeded(reply)) set({ killswitch: !on });
    },

    // Sent only while the kill switch is on; otherwise kept for its next enable.
    async setAllowLan(allow: boolean): Promise<void> {
      set({ allow_lan: allow });
      if (!store.getState().killswitch) return;
      if (!succeeded(await enableKillSwitch(allow, []))) set({ allow_lan: !allow });
    },

    async setUpdateChannel(channel: string): Promise<void> {
      const upper = channel.toUpperCase();
      set({ updateChannel: upper });
      await deviceSettings.setUpdateChannel(upper);
    },
  };
}

export type SettingsModel = ReturnType<typeof createSettingsModel>;
