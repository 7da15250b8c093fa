// The Settings screen's own state and its handlers: the program's answers (tray mode, autostart,
// kill switch) and the changes the user makes.
import { createStore } from 'zustand/vanilla';

import { BackendStateStore } from '../../api/BackendStateStore';
import {
  disableKillSwitch,
  enableKillSwitch,
  getAutostart,
  getKillSwitchStatus,
  getOS,
  getTrayMode,
  isDesktopHost,
  listenProgramEvent,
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

  // The kill-switch rows show what the daemon reports. A user's change counts from its start
  // until its answer, and a read that saw any of it is dropped: that change's answer decides.
  let changes = 0;
  let changesPending = 0;
  const change = async (work: () => Promise<void>) => {
    changes++;
    changesPending++;
    try {
      await work();
    } finally {
      changesPending--;
    }
  };
  const readKillSwitch = async () => {
    const before = changes;
    const status = await getKillSwitchStatus();
    if (status && changes === before && changesPending === 0)
      set({ killswitch: Boolean(status.enabled), allow_lan: Boolean(status.allow_lan) });
  };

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
      await Promise.allSettled([channel, tray, autostart, readKillSwitch()]);
    },

    // Reads the kill switch again whenever the daemon may have changed it behind the screen's
    // back: the daemon link comes back (a restarted daemon has removed a kill switch left in
    // force), the program announces a change, or the window is shown again. Answers the undo.
    follow(): () => void {
      if (!isDesktopHost()) return () => {};
      const reread = () => void readKillSwitch();
      let linked = BackendStateStore.isBackendConnected();
      const onLink = (connected: boolean) => {
        if (connected && !linked) reread();
        linked = connected;
      };
      const onVisible = () => {
        if (document.visibilityState === 'visible') reread();
      };
      BackendStateStore.addBackendObserver(onLink);
      const stopListening = listenProgramEvent('vpn://kill-switch-state', reread);
      document.addEventListener('visibilitychange', onVisible);
      window.addEventListener('focus', reread);
      return () => {
        BackendStateStore.removeBackendObserver(onLink);
        stopListening();
        document.removeEventListener('visibilitychange', onVisible);
        window.removeEventListener('focus', reread);
      };
    },

    async setStored(key: string, value: boolean): Promise<void> {
      await deviceSettings.set(key, value);
      if (isDesktopHost() && key === 'traymode') await setTrayMode(value);
      if (isDesktopHost() && key === 'autostart') await setAutostart(value);
      if (key === 'traymode' || key === 'autostart') set({ [key]: value });
    },

    // Shown at once; a refusal turns the switch back.
    setKillSwitch: (on: boolean) =>
      change(async () => {
        set({ killswitch: on });
        const reply = on ? await enableKillSwitch(store.getState().allow_lan, []) : await disableKillSwitch();
        if (!succeeded(reply)) set({ killswitch: !on });
      }),

    // Sent only while the kill switch is on; otherwise kept for its next enable.
    setAllowLan: (allow: boolean) =>
      change(async () => {
        set({ allow_lan: allow });
        if (!store.getState().killswitch) return;
        if (!succeeded(await enableKillSwitch(allow, []))) set({ allow_lan: !allow });
      }),

    async setUpdateChannel(channel: string): Promise<void> {
      const upper = channel.toUpperCase();
      set({ updateChannel: upper });
      await deviceSettings.setUpdateChannel(upper);
    },
  };
}

export type SettingsModel = ReturnType<typeof createSettingsModel>;
