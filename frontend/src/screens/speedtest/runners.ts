// The speed test's measurements against a relay, with the page's own HTTP stack: ping (median of
// up to ten HEAD probes), download (four parallel readers of the relay's large file) and upload
// (six parallel senders of one 128 KiB buffer), each limited to ten seconds.
import { buildConfig } from '../../config/build';

export const PHASE_LIMIT_MS = 10000;
const DOWNLOAD_WORKERS = 4;
const UPLOAD_WORKERS = 6;
const UPLOAD_CHUNK = 131072;
const PROGRESS_EVERY_MS = 100;

export interface TestControl {
  paused: boolean;
  aborted: boolean;
  abort: () => void;
  resume: () => void;
  // Resolves once the control is no longer paused (or has been aborted).
  waitWhilePaused(): Promise<void>;
}

export function createTestControl(): TestControl {
  let wake: (() => void)[] = [];
  const release = () => {
    const waiting = wake;
    wake = [];
    for (const resolve of waiting) resolve();
  };
  const control: TestControl = {
    paused: false,
    aborted: false,
    abort: () => {
      control.aborted = true;
      release();
    },
    resume: () => {
      control.paused = false;
      release();
    },
    waitWhilePaused: () =>
      control.paused && !control.aborted ? new Promise<void>((resolve) => wake.push(resolve)) : Promise.resolve(),
  };
  return control;
}

export const relayBase = (subdomain: string) => buildConfig._RELAY_URL.replace('%s', subdomain);

export const mbps = (bytes: number, ms: number) => (ms > 0 ? (8 * bytes) / (ms / 1000) / 1e6 : 0);

const now = () => performance.now();
const isAbort = (error: unknown) => error instanceof DOMException && error.name === 'AbortError';

// The upper middle of the counted probes, -1 when none counted.
export function medianPing(values: number[]): number {
  const counted = values.filter((value) => value >= 0).sort((a, b) => a - b);
  return counted.length === 0 ? -1 : counted[Math.floor(counted.length / 2)];
}

async function probe(base: string): Promise<number> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 2000);
  const opened = now();
  try {
    await fetch(`${base}/speedtest/ping.txt?t=${Date.now()}`, { method: 'HEAD', signal: abort.signal, cache: 'no-store' });
    return Math.floor((now() - opened) / 2);
  } catch {
    return -1;
  } finally {
    clearTimeout(timer);
  }
}

export async function runPing(subdomain: string): Promise<number> {
  const base = relayBase(subdomain);
  const deadline = Date.now() + 5000;
  const values: number[] = [];
  for (let i = 0; i < 10 && Date.now() < deadline; i++) values.push(await probe(base));
  return medianPing(values);
}

// Counts bytes for the workers of one phase and reports progress at most every 100 ms.
function meter(onProgress: (speed: number) => void) {
  const start = now();
  let bytes = 0;
  let lastReport = -Infinity;
  return {
    start,
    elapsed: () => now() - start,
    add(count: number) {
      bytes += count;
      const at = now();
      if (at - start > 500 && bytes > 0 && at - lastReport >= PROGRESS_EVERY_MS) {
        lastReport = at;
        onProgress(mbps(bytes, at - start));
      }
    },
    result: () => mbps(bytes, now() - start),
  };
}

export async function runDownloadTest(subdomain: string, onProgress: (speed: number) => void, control: TestControl): Promise<number> {
  const base = relayBase(subdomain);
  const count = meter(onProgress);
  const requests: AbortController[] = [];
  let stopped = false;
  const stop = () => {
    stopped = true;
    for (const request of requests) request.abort();
  };
  const previousAbort = control.abort;
  control.abort = () => {
    previousAbort();
    stop();
  };
  const worker = async () => {
    const request = new AbortController();
    requests.push(request);
    const safety = setTimeout(() => {
      stopped = true;
      request.abort();
    }, PHASE_LIMIT_MS + 1000);
    try {
      const response = await fetch(`${base}/speedtest/250mb.bin?t=${Date.now()}&r=${Math.random()}`, { cache: 'no-store', signal: request.signal });
      const reader = response.body?.getReader();
      while (reader && !stopped && !control.aborted) {
        await control.waitWhilePaused();
        if (count.elapsed() >= PHASE_LIMIT_MS) {
          stop();
          await reader.cancel().catch(() => {});
          break;
        }
        const { done, value } = await reader.read();
        if (done) break;
        count.add(value.byteLength);
      }
    } catch (error) {
      if (!isAbort(error)) console.error('Download test error:', error);
    } finally {
      clearTimeout(safety);
      if (stopped) stop();
    }
  };
  await Promise.all(Array.from({ length: DOWNLOAD_WORKERS }, worker));
  control.abort = previousAbort;
  return count.result();
}

export async function runUploadTest(subdomain: string, onProgress: (speed: number) => void, control: TestControl): Promise<number> {
  const base = relayBase(subdomain);
  const count = meter(onProgress);
  const payload = new Uint8Array(UPLOAD_CHUNK);
  for (let i = 0; i < UPLOAD_CHUNK; i += 65536) crypto.getRandomValues(payload.subarray(i, i + 65536));
  const worker = async () => {
    while (count.elapsed() < PHASE_LIMIT_MS && !control.aborted) {
      await control.waitWhilePaused();
      if (control.aborted) return;
      const request = new AbortController();
      const timer = setTimeout(() => request.abort(), 5000);
      try {
        await fetch(`${base}/speedtest/null?t=${Date.now()}&r=${Math.random()}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/octet-stream' },
          body: payload,
          signal: request.signal,
        });
        count.add(UPLOAD_CHUNK);
      } catch (error) {
        if (!isAbort(error)) console.error('Upload chunk error:', error);
        return;
      } finally {
        clearTimeout(timer);
      }
    }
  };
  await Promise.all(Array.from({ length: UPLOAD_WORKERS }, worker));
  return count.result();
}
