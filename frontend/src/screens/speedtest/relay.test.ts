// The speed test's runners against the stand-in relay (testing/speedtest_relay.py) over real
// HTTP on this machine. The rate check needs the machine to itself, so it runs only when
// HALVANE_RATE_CHECK is set: CTest's frontend_relay_rate_test runs it alone.
import { spawn, type ChildProcess } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const RELAY = fileURLToPath(new URL('../../../../testing/speedtest_relay.py', import.meta.url));
const ORIGIN = 'halvane-app://localhost';

function startRelay(args: string[]): Promise<{ url: string; process: ChildProcess }> {
  const child = spawn('python3', [RELAY, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let output = '';
    child.stdout!.on('data', (data: Buffer) => {
      output += data.toString();
      const match = /LISTENING (\d+)/.exec(output);
      if (match) resolve({ url: `http://127.0.0.1:${match[1]}`, process: child });
    });
    child.on('exit', (code) => reject(new Error(`relay ended with ${code}`)));
  });
}

describe('stand-in relay', () => {
  let relay: { url: string; process: ChildProcess };
  beforeAll(async () => {
    relay = await startRelay(['--rate-mbit', '100']);
  }, 60000);
  afterAll(() => {
    relay?.process.kill('SIGTERM');
  });

  it('answers CORS for the program origin only, preflight included', async () => {
    const preflight = await fetch(`${relay.url}/speedtest/null`, {
      method: 'OPTIONS',
      headers: { Origin: ORIGIN, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get('access-control-allow-origin')).toBe(ORIGIN);
    expect(preflight.headers.get('access-control-allow-methods')).toContain('POST');
    expect(preflight.headers.get('access-control-allow-headers')?.toLowerCase()).toContain('content-type');
    const foreign = await fetch(`${relay.url}/speedtest/null`, { method: 'OPTIONS', headers: { Origin: 'https://elsewhere.example' } });
    expect(foreign.status).toBe(403);
    const ping = await fetch(`${relay.url}/speedtest/ping.txt?t=1`, { method: 'HEAD', headers: { Origin: ORIGIN } });
    expect([ping.status, ping.headers.get('access-control-allow-origin')]).toEqual([200, ORIGIN]);
    const plain = await fetch(`${relay.url}/speedtest/ping.txt`, { headers: { Origin: 'https://elsewhere.example' } });
    expect(plain.headers.get('access-control-allow-origin')).toBeNull();
  });

  it.runIf(process.env.HALVANE_RATE_CHECK)('limited to 100 Mbit/s, download and upload measure within 10 % of it; ping answers', { timeout: 60000 }, async () => {
    const { buildConfig } = await import('../../config/build');
    buildConfig._RELAY_URL = relay.url;
    const { createTestControl, runDownloadTest, runPing, runUploadTest } = await import('./runners');
    const progress: number[] = [];
    const download = await runDownloadTest('relay', (speed) => progress.push(speed), createTestControl());
    const upload = await runUploadTest('relay', () => {}, createTestControl());
    expect(download).toBeGreaterThan(90);
    expect(download).toBeLessThan(110);
    expect(upload).toBeGreaterThan(90);
    expect(upload).toBeLessThan(110);
    expect(progress.length).toBeGreaterThan(10);
    expect(progress.length).toBeLessThanOrEqual(96);
    expect(await runPing('relay')).toBeGreaterThanOrEqual(0);
  });
});
