// Hooks for the web view's developer console: tray mode, front-end updates and the update screen.
import { appStore } from '../stores/appStore';
import {
  checkFrontendUpdate,
  downloadFrontendUpdate,
  getSettings,
  getTrayInfo,
  getTrayMode,
  hideTrayWindow,
  initTrayMode,
  isTrayPositioningSupported,
  rollbackFrontendUpdate,
  setSettings,
  setTrayMode,
  showTrayWindow,
} from './commands';
import { isDesktopHost } from './host';

declare global {
  interface Window {
    _tray?: object;
    __halvaneOta?: object;
    __halvaneUpdate?: object;
  }
}

let simulation: ReturnType<typeof setInterval> | null = null;

function stopSimulation(): void {
  if (simulation !== null) clearInterval(simulation);
  simulation = null;
}

export function installDevHooks(): void {
  if (typeof window === 'undefined') return;
  window._tray = {
    initTrayMode,
    getTrayMode,
    setTrayMode,
    showTrayWindow,
    hideTrayWindow,
    isTrayPositioningSupported,
    getTrayInfo,
  };
  if (!isDesktopHost()) return;
  window.__halvaneOta = {
    check: () => checkFrontendUpdate(true),
    download: () => downloadFrontendUpdate(true),
    rollback: rollbackFrontendUpdate,
    getChannel: async () => (await getSettings('update_channel')) || 'production',
    setChannel: (value: string) => setSettings('update_channel', value),
  };
  const app = () => appStore.getState();
  window.__halvaneUpdate = {
    show: () => {
      app().setUpdateRequired(true);
      app().setUpdateProgress(0);
    },
    hide: () => {
      stopSimulation();
      app().setUpdateRequired(false);
      app().setUpdateProgress(0);
    },
    progress: (n: number) => app().setUpdateProgress(Math.round(n)),
    simulate: () => {
      stopSimulation();
      app().setUpdateRequired(true);
      app().setUpdateProgress(0);
      simulation = setInterval(() => {
        const next = Math.min(100, app().updateProgress + 2 + Math.random() * 8);
        app().setUpdateProgress(next);
        if (next >= 100) stopSimulation();
      }, 250);
    },
  };
}
