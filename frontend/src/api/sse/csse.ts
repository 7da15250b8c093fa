// The page's one server-sent-events client: it opens the stream on a host the app config names,
// dispatches the backend's events to whoever subscribed, and gives up for good on the statuses
// that say the stream is refused.
import { User } from '../../account/user';
import { Registry } from '../../registry';
import { STORAGE_KEYS } from '../../storage/keys';
import { deviceSettings } from '../../vpn/deviceSettings';
import { backendState, type AppConfig } from '../backendState';
import { pushNotification } from '../notification';
import { HostFetchEventSource, type SourceEvent } from './hostFetchEventSource';

export type EventHandler = (data: unknown) => void;

const REFUSED = [406, 425, 428, 429];
const SETUP_AFTER_401_MS = 5000;

class CSSE {
  private handlers = new Map<string, EventHandler[]>();
  private source: HostFetchEventSource | null = null;
  private available = true;
  private offset = 0;
  private setupTimer: ReturnType<typeof setTimeout> | null = null;

  on(name: string, handler: EventHandler): void {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), handler]);
  }

  off(name: string, handler: EventHandler): void {
    this.handlers.set(
      name,
      (this.handlers.get(name) ?? []).filter((known) => known !== handler),
    );
  }

  handleEvent(name: string, data: unknown = {}): void {
    for (const handler of this.handlers.get(name) ?? []) {
      try {
        handler(data);
      } catch (error) {
        console.error('Error handling event', error);
      }
    }
  }

  private later(ms: number): void {
    if (this.setupTimer !== null) clearTimeout(this.setupTimer);
    this.setupTimer = setTimeout(() => {
      this.setupTimer = null;
      void this.setupSSE();
    }, ms);
  }

  async setupSSE(): Promise<void> {
    if (!this.available || this.source) return;
    const token = Registry.isInitialised ? Registry.getItem<string>(STORAGE_KEYS.authToken) : undefined;
    const app = backendState.APP_CONFIG_LOADED ? backendState.appConfigData.app_config : undefined;
    const hosts: string[] = Array.isArray((app as AppConfig['app_config'])?.sse) ? app!.sse! : [];
    const host = hosts[Math.floor(Math.random() * hosts.length)];
    if (!token || !host) {
      this.later(2500 + 100 * this.offset++);
      return;
    }
    const headers = { ...backendState.HEADERS };
    const query = new URLSearchParams({
      token: String(token),
      os: headers['x-os'],
      app_id: headers['x-app-id'],
      channel: await deviceSettings.getUpdateChannel(),
    });
    if (this.source || !this.available) return;
    delete headers['Content-Type'];
    headers.Authorization = `Bearer ${token}`;
    const source = new HostFetchEventSource(`https://${host}/sse?${query}`, { headers });
    this.source = source;
    source.addEventListener('open', () => {
      this.offset = 0;
    });
    source.addEventListener('error', (event) => this.onError(source, event));
    source.addEventListener('GenericEvent', (event) => {
      try {
        const { eventName, data } = JSON.parse(event.data ?? '') as { eventName: string; data: unknown };
        if (eventName === 'push_notification') pushNotification.fromSSE(data);
        else this.handleEvent(eventName, data);
      } catch (error) {
        console.error('Error handling event', error);
      }
    });
    source.addEventListener('push_notification', (event) => {
      try {
        pushNotification.fromSSE(JSON.parse(event.data ?? ''));
      } catch (error) {
        console.error('Error handling event', error);
      }
    });
  }

  private forget(source: HostFetchEventSource): void {
    source.close();
    if (this.source === source) this.source = null;
  }

  private onError(source: HostFetchEventSource, event: SourceEvent): void {
    if (event.type === 'exception') {
      console.error('sse error', event.message);
      return;
    }
    if (event.xhrStatus === 401) {
      this.forget(source);
      User.refreshByLogin().catch((error: unknown) => console.error('sse error', error));
      this.later(SETUP_AFTER_401_MS);
    } else if (event.xhrStatus !== undefined && REFUSED.includes(event.xhrStatus)) {
      this.forget(source);
      this.available = false;
      this.handleEvent('sse_closed', {
        status: event.xhrStatus,
        message: `SSE closed received status ${event.xhrStatus}`,
      });
    }
  }
}

export type { CSSE };

export const SSE = new CSSE();
