// The page's start-up order: it runs once per page load (a theme rebuild of the tree does not run
// it again), then the version gate is drawn.
import { Registry } from '../registry';
import { BackendStateStore } from '../api';
import { User } from '../account';
import { ConnectionManager } from '../vpn';
import { addEventListener } from '../bridge';
import { buildConfig } from '../config/build';
import { appManifest } from '../config/manifest';
import { addDefaultReplacement, detectSystemLanguage, onInitializationComplete, _translate } from '../i18n';
import { STORAGE_KEYS } from '../storage/keys';
import { getItemAsync } from '../storage/localStore';
import { appStore, connectionStore } from '../stores';
import { loadFonts } from '../theme/fonts';
import { injectLiquidGlassEffects } from '../theme/glass';
import { themeModeService } from '../theme/themeModeService';

export const REGISTRY_KEYS = [
  STORAGE_KEYS.authToken,
  STORAGE_KEYS.user,
  STORAGE_KEYS.userEmail,
  STORAGE_KEYS.userPassword,
  STORAGE_KEYS.userEphemeral,
  STORAGE_KEYS.onboardingComplete,
  STORAGE_KEYS.firstLaunchCompleted,
  STORAGE_KEYS.affiliateId,
  STORAGE_KEYS.deviceToken,
  STORAGE_KEYS.deviceName,
  STORAGE_KEYS.pushToken,
  STORAGE_KEYS.pushNativeToken,
];

// The language: the user's choice, else the system's; the translations are finished with it.
export async function setUpLanguage(): Promise<string> {
  const chosen = await getItemAsync<string>(STORAGE_KEYS.language);
  const locale = typeof chosen === 'string' && chosen ? chosen : detectSystemLanguage();
  addDefaultReplacement('PRODUCT_NAME', appManifest.name);
  addDefaultReplacement('COMPANY_NAME', buildConfig._SCRIPT_NAME_);
  addDefaultReplacement('SUPPORT_EMAIL', buildConfig._SUPPORT_EMAIL_);
  addDefaultReplacement('year', String(new Date().getFullYear()));
  await onInitializationComplete(locale);
  Registry.setItem('_', _translate);
  Registry.setItem('setLanguage', () => {});
  Registry.setItem('getLanguage', () => locale);
  return locale;
}

// The page's own address is its initial link (inside the program it names no screen).
function followDeepLinks(): void {
  if (window.location?.href) void BackendStateStore.handleDeepLink({ url: window.location.href });
}

let started: Promise<void> | null = null;

// Runs the start-up order; later calls share the first run.
export function initializeApp(): Promise<void> {
  return (started ??= runStartup());
}

async function runStartup(): Promise<void> {
  loadFonts();
  injectLiquidGlassEffects();
  await Registry.fillFromSecureStorage(REGISTRY_KEYS);
  await Promise.all([setUpLanguage(), themeModeService.initialize()]);
  await BackendStateStore.initialize();
  await User.initialize();
  await BackendStateStore.reload(true);
  await BackendStateStore.doFirstLaunchCallbacks(() => {});
  followDeepLinks();
  ConnectionManager.initialize();
  appStore.getState().setShowLoadingScreen(0);
  void ConnectionManager.autoConnect();
  void BackendStateStore.doFirstLaunchCallbacks(() => User.refresh(true));
  const copy = (connected: boolean) => appStore.getState().setBackendConnected(connected);
  BackendStateStore.addBackendObserver(copy);
  copy(BackendStateStore.isBackendConnected());
  addEventListener('tray-disconnect', () => connectionStore.getState().setHasUserWishedDisconnect(true));
}

