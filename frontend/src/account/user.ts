// The account as the front end sees it: the user record, token validation (repeated every 600 s
// by one chain), sign-in, logout, and a fresh per-device account.
import { Auth } from '../api/auth';
import { backendState } from '../api/backendState';
import { BackendStateStore } from '../api/BackendStateStore';
import { buildConfig } from '../config/build';
import { Registry } from '../registry';
import { STORAGE_KEYS } from '../storage/keys';
import { deleteItemAsync, getItemAsync, setItemAsync } from '../storage/localStore';
import type { UserState } from '../stores';

// The user name of an account without one: a translation key, shown translated (`shownUserName`).
export const NOT_LOGGED_IN = 'Not Logged In';

export const shownUserName = (name: string, translate: (key: string) => string): string => (name === NOT_LOGGED_IN ? translate(name) : name);

export type { UserState };

export interface UserRecord {
  id?: unknown;
  name?: string;
  email?: string;
  rsl_id?: unknown;
  password?: string;
  [key: string]: unknown;
}

type Subscriber = (state: UserState) => void;
type Translate = (text: string, ...args: unknown[]) => string;

const SYNC_SECONDS = 3600;
const REPEAT_MS = 600000;
const nowSeconds = () => Math.floor(Date.now() / 1000);
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const LOGOUT_STORAGE = [
  STORAGE_KEYS.authToken,
  STORAGE_KEYS.user,
  STORAGE_KEYS.userPassword,
  STORAGE_KEYS.userEmail,
  STORAGE_KEYS.userEphemeral,
  STORAGE_KEYS.onboardingComplete,
  STORAGE_KEYS.firstLaunchCompleted,
];
const LOGOUT_REGISTRY = [
  STORAGE_KEYS.firstLaunchCompleted,
  STORAGE_KEYS.authToken,
  STORAGE_KEYS.user,
  'auth_last_sync',
  STORAGE_KEYS.userEmail,
  STORAGE_KEYS.userPassword,
  STORAGE_KEYS.userEphemeral,
];

export class CUser {
  private record: UserRecord = {};
  private hasUserData = false;
  private lastSync: number | false = false;
  private loggingOut = false;
  private password = '';
  private translate: Translate = (text) => text;
  private subscribers: { subscriber: Subscriber; last: string | null }[] = [];
  private repeatTimer: ReturnType<typeof setTimeout> | null = null;
  private listening = false;

  get isEphemeral(): boolean {
    return this.hasUserData && String(this.record.email ?? '').endsWith(`@${buildConfig._EPHEMERAL_EMAIL_TLD}`);
  }
  get isLoggedIn(): boolean {
    return this.hasUserData && !this.isEphemeral;
  }
  get ID(): unknown {
    return this.record.id ?? 'n/A';
  }
  get userName(): string {
    return this.record.name || NOT_LOGGED_IN;
  }
  get email(): string {
    return this.record.email || `unknown@${buildConfig._EPHEMERAL_EMAIL_TLD}`;
  }
  get isPartner(): boolean {
    return Boolean(this.record.rsl_id);
  }
  get userNamePassword() {
    return { username: this.userName, password: this.password };
  }
  get needsSync(): boolean {
    return this.lastSync === false || nowSeconds() - this.lastSync > SYNC_SECONDS;
  }
  get hasData(): boolean {
    return this.hasUserData;
  }
  get t(): Translate {
    return this.translate;
  }

  state(): UserState {
    return {
      isLoggedIn: this.isLoggedIn,
      isEphemeral: this.isEphemeral,
      ID: this.ID,
      userName: this.userName,
      email: this.email,
      isPartner: this.isPartner,
      userNamePassword: this.userNamePassword,
      needsSync: this.needsSync,
    };
  }

  private push(): void {
    const state = this.state();
    const text = JSON.stringify(state);
    for (const entry of this.subscribers) {
      if (entry.last === text) continue;
      entry.last = text;
      entry.subscriber(state);
    }
  }

  useState(subscriber?: Subscriber): UserState | void {
    if (!subscriber) return this.state();
    if (!this.subscribers.some((entry) => entry.subscriber === subscriber)) {
      this.subscribers.push({ subscriber, last: null });
    }
    void this.refresh().then(() => this.push());
  }

  removeState(subscriber: Subscriber): void {
    this.subscribers = this.subscribers.filter((entry) => entry.subscriber !== subscriber);
  }

  async initialize(): Promise<void> {
    this.takeTranslate();
    await this._init();
    if (this.listening) return;
    this.listening = true;
    Registry.addEventListener('registry:user', () => void this._init());
    Registry.addEventListener('registry:_', () => this.takeTranslate());
    Registry.addEventListener(`registry:${STORAGE_KEYS.authToken}`, async () => {
      await backendState._BuildHeaders();
      this.push();
    });
  }

  private takeTranslate(): void {
    const translate = Registry.getItem<Translate>('_');
    if (typeof translate === 'function') this.translate = translate;
  }

  async _init(): Promise<void> {
    const stored = Registry.getItem<unknown>(STORAGE_KEYS.user);
    if (stored !== undefined && stored !== null) {
      let record: unknown = stored;
      if (typeof stored === 'string') {
        try {
          record = JSON.parse(stored);
        } catch {
          record = stored;
        }
      }
      this.record = (record && typeof record === 'object' ? record : {}) as UserRecord;
      this.hasUserData = true;
    }
    const sync = Registry.getItem<number>('auth_last_sync');
    if (sync !== undefined && sync !== null) this.lastSync = Number(sync);
    const password = await getItemAsync<string>(STORAGE_KEYS.userPassword);
    if (password) this.password = password;
    await backendState._BuildHeaders();
    void this.refresh(false, true);
  }

  private async storedToken(): Promise<string | null> {
    for (let attempt = 0; ; attempt++) {
      const token = await getItemAsync<string>(STORAGE_KEYS.authToken);
      if (token) return token;
      if (attempt >= 5) return null;
      await sleep(250);
    }
  }

  // Validates the held token. True only for an answer that says "ok" (or one that re-created the
  // account). With `repeat` the validation runs again every 600 s, in one chain per page.
  async refresh(force = false, repeat = false): Promise<boolean> {
    if (!this.needsSync && !force) {
      this.push();
      return false;
    }
    const token = await this.storedToken();
    if (!token) return false;
    let answer = false;
    let stop = false;
    try {
      const body = (await Auth.validateAuthToken(token)) as
        | { error?: unknown; status?: unknown; user?: UserRecord }
        | null;
      if (body && 'error' in body) {
        if (body.error === 're-register') {
          this.stopRepeating();
          await this._reOnboard();
          return true;
        }
        if (body.error === 'invalid auth or expired auth token') console.error('refresh error:', body.error);
        else stop = true;
      } else if (body?.status === 'ok') {
        if (body.user) this.takeValidated(token, body.user);
        answer = true;
      }
    } catch (error) {
      console.error('refresh error:', error);
    }
    if (repeat && !stop) this.repeatAfterPause(force);
    else if (stop) this.stopRepeating();
    return answer;
  }

  private takeValidated(token: string, user: UserRecord): void {
    this.lastSync = nowSeconds();
    Registry.setItem('auth_last_sync', this.lastSync);
    Registry.setItem(STORAGE_KEYS.user, user);
    void setItemAsync(STORAGE_KEYS.user, JSON.stringify(user));
    void setItemAsync(STORAGE_KEYS.userEphemeral, false);
    void setItemAsync(STORAGE_KEYS.userEmail, user.email);
    void setItemAsync(STORAGE_KEYS.authToken, token);
    this.record = user;
    this.hasUserData = true;
    this.push();
  }

  private repeatAfterPause(force: boolean): void {
    this.stopRepeating();
    this.repeatTimer = setTimeout(() => {
      this.repeatTimer = null;
      void this.refresh(force, true);
    }, REPEAT_MS);
  }

  private stopRepeating(): void {
    if (this.repeatTimer !== null) clearTimeout(this.repeatTimer);
    this.repeatTimer = null;
  }

  async login(email: string, password: string) {
    const answer = await Auth.login(email, password);
    if (answer[0] === true) {
      this.password = password;
      await this.refresh(true, false);
    }
    return answer;
  }

  async refreshByLogin() {
    if (!this.getAffid()) return undefined;
    const [email, password] = await Promise.all([
      getItemAsync<string>(STORAGE_KEYS.userEmail),
      getItemAsync<string>(STORAGE_KEYS.userPassword),
    ]);
    if (!email || !password) return undefined;
    return this.login(email, password);
  }

  getAffid(): unknown {
    return (Registry.getItem(STORAGE_KEYS.affiliateId) as unknown) || false;
  }

  getDevices() {
    return BackendStateStore.getDevices();
  }

  private async forgetAccount(): Promise<void> {
    this.record = {};
    this.hasUserData = false;
    this.lastSync = false;
    for (const key of LOGOUT_STORAGE) await deleteItemAsync(key);
    for (const key of LOGOUT_REGISTRY) Registry.removeItem(key);
    if (Registry.hasItem('first_launch_in_progress')) Registry.removeItem('first_launch_in_progress');
    void backendState.resetHeaders();
    this.push();
  }

  async __logout(): Promise<void> {
    if (this.loggingOut) return;
    this.loggingOut = true;
    this.stopRepeating();
    await Auth.remoteLogout();
    await this.forgetAccount();
    await BackendStateStore.doFirstLaunchCallbacks(async () => {
      await this.refresh(true, false);
      this.loggingOut = false;
    });
  }

  async _reOnboard(): Promise<void> {
    await this.forgetAccount();
    await BackendStateStore.doFirstLaunchCallbacks(() => this.refresh(true, false));
  }

  resetSync(): void {
    this.lastSync = 0;
    Registry.setItem('auth_last_sync', 0);
  }
}

export const User = new CUser();
