// A server-sent-events reader over the program's HTTP fetch (the web view's EventSource cannot
// send headers): it reads the streamed body chunk by chunk, dispatches each complete block, and
// reconnects by itself (5 s after an orderly end, 10 s after an error or a bad status) until
// closed.
import { hostFetch } from '../../bridge';

export interface SourceEvent {
  type: string;
  data?: string;
  url?: string;
  lastEventId?: string | null;
  message?: string;
  error?: unknown;
  xhrStatus?: number;
  xhrState?: number;
}

type Handler = (event: SourceEvent) => void;

const RECONNECT_AFTER_END_MS = 5000;
const RECONNECT_AFTER_ERROR_MS = 10000;

export class HostFetchEventSource {
  private handlers = new Map<string, Handler[]>();
  private closed = false;
  private buffer = '';
  private reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    readonly url: string,
    private readonly options: { headers?: Record<string, string> } = {},
  ) {
    void this.connect();
  }

  addEventListener(name: string, handler: Handler): void {
    this.handlers.set(name, [...(this.handlers.get(name) ?? []), handler]);
  }

  removeEventListener(name: string, handler: Handler): void {
    this.handlers.set(
      name,
      (this.handlers.get(name) ?? []).filter((known) => known !== handler),
    );
  }

  close(): void {
    this.closed = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.reader?.cancel().catch(() => {});
    this.reader = null;
  }

  // Runs the handlers of `name` (an exception is dispatched as an "error" of type "exception").
  private dispatch(event: SourceEvent, name = event.type): void {
    for (const handler of this.handlers.get(name) ?? []) {
      try {
        handler(event);
      } catch (error) {
        console.error('HostFetchEventSource handler error:', error);
      }
    }
  }

  private again(ms: number): void {
    if (this.closed) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.connect();
    }, ms);
  }

  private async connect(): Promise<void> {
    if (this.closed) return;
    const send = hostFetch();
    if (!send) {
      console.error('HostFetchEventSource: the program offers no HTTP fetch');
      this.closed = true;
      return;
    }
    try {
      const response = await send(this.url, {
        method: 'GET',
        headers: { Accept: 'text/event-stream', 'Cache-Control': 'no-cache', ...this.options.headers },
      });
      if (this.closed) return;
      if (response.status < 200 || response.status > 399) {
        const message = await response.text().catch(() => '');
        this.dispatch({ type: 'error', message, xhrStatus: response.status, xhrState: 4 });
        this.again(RECONNECT_AFTER_ERROR_MS);
        return;
      }
      this.dispatch({ type: 'open' });
      await this.read(response);
      this.again(RECONNECT_AFTER_END_MS);
    } catch (error) {
      if (this.closed) return;
      console.error('HostFetchEventSource error:', error);
      this.dispatch({ type: 'exception', message: (error as Error)?.message ?? String(error), error }, 'error');
      this.again(RECONNECT_AFTER_ERROR_MS);
    }
  }

  private async read(response: Response): Promise<void> {
    if (!response.body) {
      this.buffer += await response.text();
      this.process();
      return;
    }
    const decoder = new TextDecoder('utf-8');
    this.reader = response.body.getReader();
    try {
      while (!this.closed) {
        const { done, value } = await this.reader.read();
        if (done) break;
        this.buffer += decoder.decode(value, { stream: true });
        this.process();
      }
    } finally {
      this.reader = null;
    }
  }

  private process(): void {
    this.buffer = this.buffer.replace(/\r\n/g, '\n');
    for (let end = this.buffer.indexOf('\n\n'); end >= 0; end = this.buffer.indexOf('\n\n')) {
      const block = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      if (block.trim() === '' || block.trim() === ':') continue;
      let name = 'message';
      let id: string | null = null;
      const data: string[] = [];
      for (const line of block.split('\n')) {
        if (line.startsWith('event:')) name = line.slice(6).trim();
        else if (line.startsWith('data:')) data.push(line.slice(5).trim());
        else if (line.startsWith('id:')) id = line.slice(3).trim();
      }
      if (data.length > 0) this.dispatch({ type: name, data: data.join('\n'), url: this.url, lastEventId: id });
    }
  }
}
