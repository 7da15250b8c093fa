// The version gate's behaviour, the start-up component's work at each showing, and the update
// screen's progress listener.
import { ConnectionManager, deviceSettings } from '../vpn';
import { BackendStateStore } from '../api';
import { checkFrontendUpdate, checkUpdate, Dialog, downloadAndInstallUpdate, downloadFrontendUpdate, FrontendReady, isDesktopHost, RegisterEventHandler } from '../bridge';
import { appManifest } from '../config/manifest';
import { _translate } from '../i18n';
import { appStore, connectionStore } from '../stores';
import { injectHostStyles } from '../theme/hostStyles';
import { UNSUPPORTED_REASONS } from '../vpn/constants';

// Asks the backend whether this version is supported. An unsupported version closes the gate
// (the reason alone would leave the app running on a version the backend refuses).
export async function checkVersion(): Promise<void> {
  const verdict = await BackendStateStore.checkSupportedVersion(appManifest.runtimeVersion, appManifest.version, false, false);
  const app = appStore.getState();
  if (!verdict.isBackendHealthy) {
    app.setUnsupportedReason(UNSUPPORTED_REASONS.BACKEND_UNHEALTHY);
    return;
  }
  if (verdict.isSupported) {
    app.setVersionSupported(true);
    return;
  }
  if (!verdict.isNativeVersionSupported) app.setUnsupportedReason(UNSUPPORTED_REASONS.NATIVE_UNSUPPORTED);
  if (!verdict.isVersionSupported) app.setUnsupportedReason(UNSUPPORTED_REASONS.BUNDLE_UNSUPPORTED);
  app.setVersionSupported(false);
}

// While the backend is unhealthy: a forced app-config reload after 1 s, then every 10 s while the
// reason stays. Answers the cancel.
export function scheduleBackendReloads(): () => void {
  const stillUnhealthy = () => appStore.getState().unsupportedReason === UNSUPPORTED_REASONS.BACKEND_UNHEALTHY;
  let repeat: ReturnType<typeof setInterval> | null = null;
  const first = setTimeout(() => {
    void BackendStateStore.reload(true);
    repeat = setInterval(() => {
      if (!stillUnhealthy()) {
        if (repeat) clearInterval(repeat);
        return;
      }
      void BackendStateStore.reload(true);
    }, 10000);
  }, 1000);
  return () => {
    clearTimeout(first);
    if (repeat) clearInterval(repeat);
  };
}

// Ten seconds after the start-up component shows: an application update is offered in a dialog,
// else a front-end update is fetched. Errors end the check quietly.
export async function lookForUpdates(): Promise<void> {
  try {
    const update = await checkUpdate(false);
    if (update && update.available) {
      await Dialog(_translate('Update Available'), _translate('Version %s is available. Would you like to update now?', [update.version ?? '']), [
        { text: _translate('Later'), style: 'cancel' },
        {
          text: _translate('Update Now'),
          onPress: () => {
            appStore.getState().setUpdateRequired(true);
            void downloadAndInstallUpdate(false);
          },
        },
      ]);
      return;
    }
    const frontend = await checkFrontendUpdate(false);
    if (frontend.available) await downloadFrontendUpdate(false);
  } catch {
    // The next start looks again.
  }
}

// What each showing of the start-up component does; answers the clean-up for its removal. (The
// tray handlers registered themselves when their module loaded, with the page.)
export function startupComponentShown(): () => void {
  if (isDesktopHost()) {
    FrontendReady().catch((error: unknown) => console.error('FrontendReady error:', error));
    injectHostStyles();
  }
  void (async () => {
    await deviceSettings.initialize();
    ConnectionManager.initialize();
    const state = ConnectionManager.getConnectionState();
    connectionStore.getState().updateConnection({
      connectionState: state.CONNECTION_STATE,
      connectedTo: state.connectedTo,
      connectionTime: state.connectionTime,
      connectionMode: state.connectionMode,
    });
  })();
  if (!isDesktopHost()) return () => {};
  const timer = setTimeout(() => void lookForUpdates(), 10000);
  return () => clearTimeout(timer);
}

// The update screen's listener: the rounded progress, stored only when it changed.
export function followUpdateProgress(): void {
  RegisterEventHandler('update-progress', (_info, payload) => {
    const progress = Math.round(Number(payload));
    if (!Number.isFinite(progress)) return;
    const app = appStore.getState();
    if (progress !== app.updateProgress) app.setUpdateProgress(progress);
  });
}
