// The facade over the backend layer: the daemon link's flag with its observers, navigation, deep
// links, the device-linking poll, and the backend's API by area (Auth, Vpn, Config).
import { isDesktopHost, RegisterEventHandler } from '../bridge';
import { buildConfig } from '../config/build';
import { Registry } from '../registry';
import { STORAGE_KEYS } from '../storage/keys';
import { setItemAsync } from '../storage/localStore';
import { appStore } from '../stores';
import { UNSUPPORTED_REASONS, type UnsupportedReason } from '../vpn/constants';
import { Auth, loginBySessionId } from './auth';
import { backendState } from './backendState';
import { Config } from './config';
import { checkSupportedVersion, doFirstLaunchCallbacks } from './onboarding';
import { Vpn } from './vpn';

type Observer = (connected: boolean) => void;
export type Route = string | { name: string; params?: unknown };
export interface Navigation {
  navigate(name: string, params?: unknown): void;
}

let backendConnected = true;
let observers: Observer[] = [];
let navigation: Navigation | null = null;
let linkingPoll: ReturnType<typeof setInterval> | null = null;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Follows the daemon link: "1" is connected, anything else is not.
export function handleBackendConnected(payload: unknown): void {
  backendConnected = String(payload) === '1';
  appStore.getState().setBackendConnected(backendConnected);
  for (const observer of observers) {
    try {
      observer(backendConnected);
    } catch (error) {
      console.error('backend observer error:', error);
    }
  }
}

RegisterEventHandler('BackendConnected', (_info, payload) => handleBackendConnected(payload));

async function waitForNavigation(tries = 20): Promise<boolean> {
  for (let i = 0; i < tries; i++) {
    if (navigation) return true;
    await sleep(100);
  }
  return navigation !== null;
}

async function navigate(route: Route): Promise<boolean> {
  if (!(await waitForNavigation())) {
    console.warn('navigate not possible, navigation not available');
    return false;
  }
  if (typeof route === 'string') navigation!.navigate(route);
  else navigation!.navigate(route.name, route.params);
  return true;
}

async function handleDeepLink({ url }: { url: string }): Promise<void> {
  try {
    const parsed = new URL(url);
    const host = parsed.hostname;
    const screen = host.charAt(0).toUpperCase() + host.slice(1);
    const affid = parsed.searchParams.get('affid');
    if (affid !== null) await setItemAsync(STORAGE_KEYS.affiliateId, affid);
    if (buildConfig.VALID_SCREENS.includes(screen)) await navigate({ name: screen });
  } catch (error) {
    console.error((error as Error)?.stack ?? error);
  }
}

// Polls the device-linking session every second and signs in with the session it yields.
function asyncronousCallbacksRunner(): void {
  if (linkingPoll !== null) clearInterval(linkingPoll);
  linkingPoll = setInterval(() => {
    void Config.refreshConnectionCode(async (sessionId) => {
      const answer = await loginBySessionId(sessionId);
      if (answer[0] === true) setTimeout(() => void navigate('Dashboard'), 100);
      else console.error('loginBySessionId failed: ', answer);
    });
  }, 1000);
}

export const BackendStateStore = {
  isBackendConnected: (): boolean => (isDesktopHost() ? backendConnected : true),
  async initialize(force = false): Promise<void> {
    await backendState.initialize(force);
    void backendState.loadAppConfig(true);
  },
  setCallbacks: backendState.setCallbacks.bind(backendState),
  setBackendUnhealthy: (unhealthy: boolean) => backendState.setBackendUnhealthy(unhealthy),
  setBackendState: (reason: UnsupportedReason | '' = UNSUPPORTED_REASONS.BACKEND_UNHEALTHY) =>
    backendState.setBackendUnhealthy(true, reason),
  setHealthy: (healthy = true) => backendState.setBackendUnhealthy(!healthy),
  resetHeaders: () => backendState.resetHeaders(),
  addBackendObserver(observer: Observer): void {
    if (!observers.includes(observer)) observers = [...observers, observer];
  },
  removeBackendObserver(observer: Observer): void {
    observers = observers.filter((known) => known !== observer);
  },
  reload: (force = false) => backendState.loadAppConfig(force),
  getFrontendURL: () => backendState.FRONTEND_URL,
  getBackendURL: () => backendState.BACKEND_URL,
  getPingURL: () => backendState.PING_URL,
  get headers() {
    return backendState.HEADERS;
  },
  getAvatarURL: () => `${backendState.BACKEND_URL}/avatar?auth_token=${Registry.getItem(STORAGE_KEYS.authToken) ?? ''}`,
  setNavigation(value: Navigation | null): void {
    navigation = value;
  },
  waitForNavigation,
  navigate,
  handleDeepLink,
  asyncronousCallbacksRunner,
  checkSupportedVersion: (nativeVersion?: string, version?: string, isEmergencyLaunch = false, isEmbeddedLaunch = false) =>
    checkSupportedVersion(nativeVersion, version, isEmergencyLaunch, isEmbeddedLaunch),
  doFirstLaunchCallbacks: (callback: (done?: boolean) => unknown) => doFirstLaunchCallbacks(callback, navigate),
  getConfigByKey: <T = unknown>(key: string) => backendState.getConfigByKey<T>(key),
  isLoginRequired: Config.isLoginRequired,
  isAvatarEnabled: Config.isAvatarEnabled,
  _login: Auth.login,
  loginExternalService: Auth.loginExternalService,
  register: Auth.register,
  validateAuthToken: Auth.validateAuthToken,
  validateLoginSession: Auth.validateLoginSession,
  isLoggedIn: Auth.isLoggedIn,
  isEphemeralAccount: Auth.isEphemeralAccount,
  isFirstLaunch: Auth.isFirstLaunch,
  remoteLogout: Auth.remoteLogout,
  _hashPassword: Auth._hashPassword,
  createOTPSession: Auth.createOTPSession,
  validateOTPSession: Auth.validateOTPSession,
  getOTPSession: Auth.getOTPSession,
  clearOTPSession: Auth.clearOTPSession,
  setOTPAuthentificator: Auth.setOTPAuthentificator,
  getOTPAuthentificator: Auth.getOTPAuthentificator,
  hasOTPClearing: Auth.hasOTPClearing,
  getOTPClearing: Auth.getOTPClearing,
  clearOTPClearing: Auth.clearOTPClearing,
  setNewPassword: Auth.setNewPassword,
  getServers: Vpn.getServers,
  isWireguardAvailable: Vpn.isWireguardAvailable,
  getWireguardConfigs: Vpn.getWireguardConfigs,
  createWireguard: Vpn.createWireguard,
  createWireguardConfig: Vpn.createWireguardConfig,
  createOvpnConfig: Vpn.createOvpnConfig,
  getShadowSocksConfig: Vpn.getShadowSocksConfig,
  getDevices: Config.getDevices,
  ipinfo: Config.ipinfo,
  getSpeedtestServer: Config.getSpeedtestServer,
  storeSpeedtestResult: Config.storeSpeedtestResult,
  getConnectionCode: Config.getConnectionCode,
  refreshConnectionCode: Config.refreshConnectionCode,
  _internalSetPushToken: Config.internalSetPushToken,
  Auth,
  Vpn,
  Config,
};
