// The HTTP layer every request to the provider's backend goes through: base URLs, the shared
// headers, the device token, request numbering, loading and refreshing the app config, and the
// backend's health as the App shows it.
//
// Headers are built per request from the shared set: a request carries "x-auth-token" only while
// the Registry holds a token, so after a logout no request sends the old one.
import { getDeviceName, getMachineId, getOS, getOsVersion, getUsername, hostFetch, isDesktopHost, setServerList } from '../bridge';
import { buildConfig } from '../config/build';
import { appManifest } from '../config/manifest';
import { Registry } from '../registry';
import { STORAGE_KEYS } from '../storage/keys';
import { getItemAsync, setItemAsync } from '../storage/localStore';
import { appStore } from '../stores';
import { UNSUPPORTED_REASONS, type UnsupportedReason } from '../vpn/constants';
import { agentText } from './userAgent';

export type Headers = Record<string, string>;

export interface FetchOptions {
  method?: string;
  headers?: Headers;
  body?: string;
}

export interface Answer {
  json(): unknown;
  text(): string;
}

export type FetchResult = Answer | -1;

export interface AppConfig {
  app_config?: {
    request?: { refreshIn?: number };
    api?: { appId?: string; fqdn_api?: string; fqdn_www?: string };
    isLoginRequired?: boolean;
    showAvatar?: boolean;
    sse?: string[];
    BRANDING?: string;
  };
  server?: unknown[];
  user?: { devices?: unknown[] };
  [key: string]: unknown;
}

type Callback<T> = (value: T) => void;

const DEFAULT_CACHE_MS = 3600000;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// A per-device account: no e-mail yet, or one at the per-device domain.
export function isPerDeviceAccount(): boolean {
  const email = Registry.getItem<string>(STORAGE_KEYS.userEmail);
  return !email || String(email).includes(`@${buildConfig._EPHEMERAL_EMAIL_TLD}`);
}

// A per-device account's token starts with "e_"; a linked account's carries none.
export function deviceTokenFor(raw: string, perDevice: boolean): string {
  if (perDevice) return raw.startsWith('e_') ? raw : `e_${raw}`;
  return raw.replaceAll('e_', '');
}

export class CBackendStateStore {
  readonly APP_ID = buildConfig._APP_ID;
  readonly BACKEND_URL = buildConfig._BACKEND_URL;
  readonly FRONTEND_URL = buildConfig._FRONTEND_URL;
  readonly PING_URL = buildConfig._PING_URL;
  readonly IPINFO_URL = buildConfig._IP_ENDPOINT;

  private appConfig: AppConfig = {};
  private routes: unknown = null;
  private cacheMs = DEFAULT_CACHE_MS;
  private nextSync = -1;
  private loaded = false;
  private devBuild = false;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;

  private headers: Headers = {
    'Content-Type': 'application/json',
    'x-app-id': buildConfig._APP_ID,
    'x-request-id': '0',
    'x-device': 'tbd',
    'x-os': String(getOS() || 'WEB').toUpperCase(),
    'x-os-version': 'tbd',
    'x-native-version': appManifest.runtimeVersion || '0.0.0',
    'x-version': appManifest.version || '0.0.0',
    'x-id': 'tbd',
    'x-name': 'tbd',
    'x-agent': agentText(typeof navigator === 'undefined' ? '' : String(navigator.userAgent ?? '')),
  };
  private headersReady = false;
  private building: Promise<void> | null = null;
  private token = '';
  private name = '';
  private initialised = false;
  private lastRequestId: Promise<number> | null = null;

  private setSupported: Callback<boolean> = () => {};
  private setReason: Callback<UnsupportedReason | ''> = () => {};
  private setLoading: Callback<number> = () => {};

  get isDev(): boolean {
    return this.devBuild;
  }

  get APP_CONFIG_LOADED(): boolean {
    return this.loaded;
  }

  get deviceName(): string {
    return this.name;
  }

  // The device token, re-derived from the account: a change rebuilds the headers.
  get deviceToken(): string {
    if (!this.token) return this.token;
    const token = deviceTokenFor(this.token, isPerDeviceAccount());
    if (token !== this.token) {
      this.token = token;
      void this.resetHeaders();
    }
    this.headers['x-id'] = token;
    return token;
  }

  get HEADERS(): Headers {
    void this.deviceToken;
    return this.headers;
  }

  get routesConfig(): unknown {
    return this.routes;
  }

  get appConfigData(): AppConfig {
    return this.appConfig;
  }

  async initialize(force = false): Promise<void> {
    if (this.initialised && !force) return;
    this.headers['x-request-id'] = '0';
    this.token = String(Registry.getItem(STORAGE_KEYS.deviceToken) ?? '');
    this.name = String(Registry.getItem(STORAGE_KEYS.deviceName) ?? '');
    this.headers['x-id'] = this.token || 'tbd';
    this.headers['x-name'] = this.name || 'tbd';
    this.initialised = true;
    await this.loadAppConfig();
  }

  setCallbacks(setSupported: Callback<boolean>, setReason: Callback<UnsupportedReason | ''>, setLoading: Callback<number>) {
    this.setSupported = setSupported;
    this.setReason = setReason;
    this.setLoading = setLoading;
  }

  setBackendUnhealthy(unhealthy: boolean, reason: UnsupportedReason | '' = UNSUPPORTED_REASONS.BACKEND_UNHEALTHY) {
    if (unhealthy) {
      this.setSupported(false);
      this.setReason(reason);
      this.setLoading(0);
      return;
    }
    const current = appStore.getState().unsupportedReason;
    if (current && current !== UNSUPPORTED_REASONS.BACKEND_UNHEALTHY) return;
    this.setSupported(true);
    this.setReason('');
  }

  async resetHeaders(): Promise<void> {
    this.headersReady = false;
    if (Registry.isInitialised) Registry.removeItem(STORAGE_KEYS.deviceToken);
    await this._BuildHeaders();
  }

  _BuildHeaders(): Promise<void> {
    if (this.headersReady) return Promise.resolve();
    this.building ??= this.build().finally(() => {
      this.building = null;
    });
    return this.building;
  }

  private async build(): Promise<void> {
    await Promise.all([this.buildNames(), this.buildToken()]);
    this.headersReady = true;
  }

  private async buildNames(): Promise<void> {
    if (isDesktopHost()) {
      const [user, device, os] = await Promise.all([getUsername(), getDeviceName(), getOsVersion()]);
      if (user) this.headers['x-name'] = String(user);
      if (device) this.rememberDeviceName(String(device));
      if (os) this.headers['x-os-version'] = String(os);
    } else if (!Registry.hasItem(STORAGE_KEYS.deviceName)) {
      this.headers['x-name'] = 'Unknown';
      this.rememberDeviceName('Unknown');
    }
  }

  private rememberDeviceName(name: string): void {
    this.headers['x-device'] = name;
    this.name = name;
    Registry.setItem(STORAGE_KEYS.deviceName, name);
    void setItemAsync(STORAGE_KEYS.deviceName, name);
  }

  private async buildToken(): Promise<void> {
    let raw = Registry.getItem<string>(STORAGE_KEYS.deviceToken);
    if (!raw && isDesktopHost()) raw = (await getMachineId()) || undefined;
    if (!raw) return;
    const token = deviceTokenFor(String(raw), isPerDeviceAccount());
    this.token = token;
    this.headers['x-id'] = token;
    Registry.setItem(STORAGE_KEYS.deviceToken, token);
    await setItemAsync(STORAGE_KEYS.deviceToken, token);
  }

  private async nextRequestId(): Promise<number> {
    const last = this.lastRequestId ?? getItemAsync<number>(STORAGE_KEYS.requestId).then((stored) => Number(stored) || 0);
    const next = last.then((id) => id + 1);
    this.lastRequestId = next;
    const id = await next;
    await setItemAsync(STORAGE_KEYS.requestId, id);
    return id;
  }

  get RequestId(): Promise<number> {
    return this.lastRequestId ?? Promise.resolve(0);
  }

  async fetch(url: string, options: FetchOptions = {}, onError?: (error: unknown) => void): Promise<FetchResult> {
    for (let looks = 0; !this.initialised || !this.headersReady; looks++) {
      if (!this.initialised && looks > 10) await this.initialize();
      if (!this.headersReady) await this._BuildHeaders();
      if (!this.initialised || !this.headersReady) await sleep(50);
    }
    const headers: Headers = { ...(options.headers ?? this.HEADERS) };
    const token = Registry.getItem(STORAGE_KEYS.authToken);
    if (token) headers['x-auth-token'] = String(token);
    else delete headers['x-auth-token'];
    let response: Response;
    try {
      headers['x-request-id'] = String(await this.nextRequestId());
      const send = hostFetch();
      if (!send) throw new Error('the program offers no HTTP fetch');
      response = await send(url, { method: options.method ?? 'GET', headers, body: options.body });
    } catch (error) {
      console.error('WEB.#_fetch error:', error);
      onError?.(error);
      return -1;
    }
    let text = '';
    try {
      text = await response.text();
    } catch (error) {
      console.error('WEB.#_fetch error:', error);
    }
    let json: unknown = null;
    if (text.startsWith('{') || text.startsWith('[')) {
      try {
        json = JSON.parse(text);
      } catch (error) {
        console.error('WEB.#_fetch error:', error);
      }
    }
    return { json: () => json, text: () => text };
  }

  // POSTs a JSON body to a path of the API host with the shared headers.
  async post(path: string, body: unknown, onError?: (error: unknown) => void): Promise<FetchResult> {
    await this._BuildHeaders();
    return this.fetch(`${this.BACKEND_URL}${path}`, { method: 'POST', headers: this.HEADERS, body: JSON.stringify(body) }, onError);
  }

  async get(url: string, onError?: (error: unknown) => void): Promise<FetchResult> {
    await this._BuildHeaders();
    return this.fetch(url, { method: 'GET', headers: this.HEADERS }, onError);
  }

  async loadAppConfig(force = false): Promise<void> {
    if (force) this.nextSync = -1;
    if (!(this.nextSync === -1 || Date.now() >= this.nextSync || !this.loaded || force)) return;
    try {
      await this._BuildHeaders();
      const getLanguage = Registry.isInitialised ? Registry.getItem<() => string>('getLanguage') : undefined;
      const language = typeof getLanguage === 'function' ? getLanguage() : buildConfig._DEFAULT_LANGUAGE_;
      const answer = await this.get(`${this.BACKEND_URL}/api/appconfig.json?lang=${encodeURIComponent(language)}`);
      const body = answer === -1 ? null : (answer.json() as { data?: AppConfig; devBuild?: boolean } | null);
      if (!body || typeof body !== 'object' || !body.data) {
        this.setBackendUnhealthy(true);
        return;
      }
      this.setBackendUnhealthy(false);
      this.loaded = true;
      this.appConfig = body.data;
      this.devBuild = Boolean(body.devBuild);
      const app = body.data.app_config ?? {};
      if (typeof app.request?.refreshIn === 'number') this.cacheMs = app.request.refreshIn;
      if (app.api && app.api.appId === this.APP_ID) {
        await setItemAsync(STORAGE_KEYS.backendUrl, app.api.fqdn_api);
        await setItemAsync(STORAGE_KEYS.frontendUrl, app.api.fqdn_www);
        this.routes = app.api;
      }
      if (isDesktopHost()) await setServerList((body.data.server ?? []) as Parameters<typeof setServerList>[0]);
      this.nextSync = Date.now() + this.cacheMs;
      if (this.refreshTimer !== null) clearTimeout(this.refreshTimer);
      this.refreshTimer = setTimeout(() => void this.loadAppConfig(), this.cacheMs);
      this.setBackendUnhealthy(false);
    } catch (error) {
      console.error('WEB.#_fetch', error);
      this.setBackendUnhealthy(true);
    }
  }

  async getConfigByKey<T = unknown>(key: string): Promise<T> {
    for (let looks = 0; !this.loaded; looks++) {
      if (looks >= 100) {
        if (key === 'app_config') this.setBackendUnhealthy(true);
        throw new Error(`cant get config key "${key}"`);
      }
      await sleep(100);
    }
    return this.appConfig[key] as T;
  }
}

export const backendState = new CBackendStateStore();
