// The App: every provider, the start-up order, the version and update gates, and the main tree.
import { Component, useEffect, useState, type ErrorInfo, type ReactNode } from 'react';

import { UserObserver, User } from '../account';
import { BackendStateStore, SSEObserver, SSEProvider } from '../api';
import { StarfieldBackground } from '../components/StarfieldBackground';
import { I18nProvider } from '../i18n/I18nProvider';
import { NavigationRoot } from '../navigation/NavigationRoot';
import { RegistryObserver } from '../registry';
import { Store } from '../storage/pageGlobal';
import { appStore, useAppStore, useThemeStore } from '../stores';
import { theme } from '../theme/theme';
import { ConnectionManager, ConnectionManagerObserver, SettingsObserver } from '../vpn';
import { UNSUPPORTED_REASONS } from '../vpn/constants';
import { checkVersion, scheduleBackendReloads, startupComponentShown } from './gate';
import { LoadingScreen, LoadingScreenHolder } from './LoadingScreen';
import { initializeApp } from './startupOrder';
import { BackendUnhealthy, BannedDevice, MaintenanceMode, UnsupportedBundleVersion, UnsupportedNativeVersion } from './StatusScreens';
import { UpdateInProgressScreen } from './UpdateInProgressScreen';

class AppErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error('Error in App', error, info.componentStack);
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', padding: 24, gap: 16, color: theme.colors.text.primary }}>
        <p style={{ margin: 0, textAlign: 'center' }}>{this.state.error.message}</p>
        <button type="button" onClick={() => this.setState({ error: null })}>
          ↻
        </button>
      </div>
    );
  }
}

function CallbackBinder() {
  const app = appStore.getState();
  BackendStateStore.setCallbacks(app.setVersionSupported, app.setUnsupportedReason, app.setShowLoadingScreen);
  return null;
}

function StartupComponent() {
  useEffect(() => startupComponentShown(), []);
  return null;
}

const REASON_SCREENS: Record<string, () => ReactNode> = {
  [UNSUPPORTED_REASONS.BANNED_DEVICE]: () => <BannedDevice />,
  [UNSUPPORTED_REASONS.MAINTENANCE_MODE]: () => <MaintenanceMode />,
  [UNSUPPORTED_REASONS.BACKEND_UNHEALTHY]: () => <BackendUnhealthy />,
  [UNSUPPORTED_REASONS.NATIVE_UNSUPPORTED]: () => <UnsupportedNativeVersion />,
  [UNSUPPORTED_REASONS.BUNDLE_UNSUPPORTED]: () => <UnsupportedBundleVersion />,
};

function VersionGate() {
  const supported = useAppStore((state) => state.isVersionSupported);
  const reason = useAppStore((state) => state.unsupportedReason);
  useEffect(() => {
    if (!appStore.getState().unsupportedReason) void checkVersion();
  }, []);
  useEffect(() => {
    if (!reason) return;
    appStore.getState().setShowLoadingScreen(0);
    if (reason === UNSUPPORTED_REASONS.BACKEND_UNHEALTHY) return scheduleBackendReloads();
  }, [reason]);
  if (supported) return <StartupComponent />;
  return reason ? REASON_SCREENS[reason]?.() ?? null : null;
}

function Initializer() {
  const [done, setDone] = useState(false);
  useEffect(() => {
    let live = true;
    initializeApp()
      .catch((error: unknown) => console.error('start-up error:', error))
      .finally(() => live && setDone(true));
    return () => {
      live = false;
    };
  }, []);
  return done ? <VersionGate /> : null;
}

function WidthTracker() {
  useEffect(() => {
    const track = () => {
      const w = Math.min(window.innerWidth, 600);
      appStore.getState().setWidth({ maxWidth: `${w}px`, width: `${w}px` });
    };
    track();
    window.addEventListener('resize', track);
    return () => window.removeEventListener('resize', track);
  }, []);
  return null;
}

function AsyncCallbacksStarter() {
  useEffect(() => BackendStateStore.asyncronousCallbacksRunner(), []);
  return null;
}

function UpdateGate({ children }: { children: ReactNode }) {
  const required = useAppStore((state) => state.isUpdateRequired);
  return required ? <UpdateInProgressScreen /> : <>{children}</>;
}

function MainTree() {
  return (
    <SSEProvider>
      <UserObserver>
        <ConnectionManagerObserver>
          <SSEObserver onDisconnect={() => ConnectionManager.disconnect()} />
          <WidthTracker />
          <AsyncCallbacksStarter />
          <StarfieldBackground>
            <NavigationRoot />
          </StarfieldBackground>
        </ConnectionManagerObserver>
      </UserObserver>
    </SSEProvider>
  );
}

// A theme switch renders the whole tree again with the new colours; nothing is mounted afresh, so
// the screen shown, its state and the start-up's one-time steps stay as they were.
export default function App() {
  useThemeStore((state) => state.themeVersion);
  Object.assign(window, { Backend: BackendStateStore, User, Store });
  return (
    <div style={{ position: 'relative', display: 'flex', flex: 1, width: '100%', height: '100%', backgroundColor: theme.colors.background.primary }}>
      <AppErrorBoundary>
        <I18nProvider translationsPath="lang/">
          <RegistryObserver />
          <SettingsObserver />
          <CallbackBinder />
          <LoadingScreen />
          <Initializer />
          <LoadingScreenHolder>
            <UpdateGate>
              <MainTree />
            </UpdateGate>
          </LoadingScreenHolder>
        </I18nProvider>
      </AppErrorBoundary>
    </div>
  );
}
