// Push on the desktop: the program's push token reported to the backend, push messages that
// name a screen (navigated to when the window has focus), and messages of the event stream shown
// as desktop notifications.
import { getFcmToken, RegisterEventHandler, showNotification } from '../bridge';
import { buildConfig } from '../config/build';
import { STORAGE_KEYS } from '../storage/keys';
import { getItemAsync, setItemAsync } from '../storage/localStore';
import { BackendStateStore } from './BackendStateStore';
import { internalSetPushToken } from './config';

class CNotification {
  private pushToken: string | null = null;
  private nativeToken: string | null = null;
  private pendingScreen: string | null = null;
  private readonly ready: Promise<void>;

  constructor() {
    this.ready = this.load();
    RegisterEventHandler('FcmToken', (_info, payload) => void this.takeNativeToken(payload));
    RegisterEventHandler('FcmMessage', (_info, payload) => this.onMessage(payload));
    if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
      window.addEventListener('focus', () => this.navigatePending());
    }
    getFcmToken()
      .then((token) => this.takeNativeToken(token))
      .catch((error: unknown) => console.error('CNotification - desktop getFcmToken error:', error));
  }

  private async load(): Promise<void> {
    const [token, fcmToken] = await Promise.all([
      getItemAsync<string>(STORAGE_KEYS.pushToken),
      getItemAsync<string>(STORAGE_KEYS.pushFcmToken),
    ]);
    if (!token && !fcmToken) return;
    this.pushToken = token || null;
    this.nativeToken = fcmToken || null;
    await internalSetPushToken(this.pushToken, this.nativeToken);
  }

  private async takeNativeToken(token: unknown): Promise<void> {
    if (typeof token !== 'string' || token === '') return;
    await this.ready;
    this.nativeToken = token;
    await setItemAsync(STORAGE_KEYS.pushFcmToken, token);
    await internalSetPushToken(this.pushToken, this.nativeToken);
  }

  // Only the screens a link may open are navigated to.
  private onMessage(payload: unknown): void {
    const screen = (payload as { screen?: unknown } | null)?.screen;
    if (typeof screen !== 'string' || !buildConfig.VALID_SCREENS.includes(screen)) return;
    if (typeof document !== 'undefined' && document.hasFocus?.()) {
      void BackendStateStore.navigate(screen).catch(() => {});
    } else {
      this.pendingScreen = screen;
    }
  }

  private navigatePending(): void {
    const screen = this.pendingScreen;
    this.pendingScreen = null;
    if (screen) void BackendStateStore.navigate(screen).catch(() => {});
  }

  fromSSE(message: unknown): void {
    const { title, body } = (message ?? {}) as { title?: unknown; body?: unknown };
    if (title && body) void showNotification(String(title), String(body)).catch(() => {});
  }
}

export type { CNotification };

export const pushNotification = new CNotification();
