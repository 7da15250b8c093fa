// Loads the built front end in headless Chromium, outside the program, opens the server list
// (whose pings reach the relay), Settings and the speed test and saves a screenshot of each; then
// runs the speed test against the stand-in relay (testing/speedtest_relay.py over HTTPS, limited
// to 100 Mbit/s) and fails unless the page reports the download within 10 % of that rate and an
// upload, the relay saw the browser's CORS preflight and received the reported result. Last it
// walks every screen inside a stand-in of the program (screenWalk.mjs) at 400 and 920 px, dark
// and light, in English and German, keeping a screenshot of each. With --locales it walks only
// the locales named, each once at 400 px in the dark theme, without the measured speed test.
//
//   node browser/screens.mjs <built front end> <screenshot folder> [--locales ru_RU,fr_FR,...]
//
// The relay hosts resolve to the stand-in relay and the provider's API host to the test's own
// HTTPS answerer; every other host name fails to resolve, so nothing leaves the machine. No
// request is intercepted in the browser, so its CORS checks and upload bodies are the real ones.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { createServer as createHttpsServer, request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { scenarioAnswer, walkEveryScreen } from './screenWalk.mjs';
import { serveBuilt } from './serveBuilt.mjs';

const [dist, out, option, list] = process.argv.slice(2);
if (!dist || !out || (option !== undefined && (option !== '--locales' || !list))) {
  console.error('usage: screens.mjs <built front end> <screenshot folder> [--locales ru_RU,fr_FR,...]');
  process.exit(2);
}
const onlyLocales = list?.split(',');
mkdirSync(out, { recursive: true });
const RATE_MBIT = 100;
const RELAY = fileURLToPath(new URL('../../testing/speedtest_relay.py', import.meta.url));

// A certificate for the stand-ins, made here; the browser is told to accept it.
const tls = mkdtempSync(join(tmpdir(), 'halvane-screens-'));
execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '1', '-subj', '/CN=halvane.app',
  '-keyout', join(tls, 'key.pem'), '-out', join(tls, 'cert.pem')], { stdio: 'ignore' });

// The relay, answering CORS for `origin`.
function startRelay(origin) {
  const folder = tls;
  const child = spawn('python3', [RELAY, '--origin', origin, '--rate-mbit', String(RATE_MBIT), '--tls-cert', join(folder, 'cert.pem'), '--tls-key', join(folder, 'key.pem')], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (data) => {
      text += data;
      const match = /LISTENING (\d+)/.exec(text);
      if (match) resolve({ port: Number(match[1]), child });
    });
    child.on('exit', (code) => reject(new Error(`relay ended with ${code}`)));
  });
}

function relayGet(port, path) {
  return new Promise((resolve, reject) => {
    httpsRequest({ host: '127.0.0.1', port, path, rejectUnauthorized: false }, (response) => {
      let body = '';
      response.on('data', (data) => (body += data));
      response.on('end', () => resolve(JSON.parse(body)));
    }).on('error', reject).end();
  });
}

const SERVERS = [
  { 'name-pretty': 'Germany', 'country-iso-code': 'DE', city: 'Berlin', subdomain: 'de1', ip: '192.0.2.1', category: ['general'], locations: [{ 'country-iso-code': 'DE', city: 'Berlin', subdomain: 'de1' }] },
  { 'name-pretty': 'France', 'country-iso-code': 'FR', city: 'Paris', subdomain: 'fr1', ip: '192.0.2.2', smart: true, category: ['gaming', 'streaming'],
    locations: [{ 'country-iso-code': 'FR', city: 'Paris', subdomain: 'fr1' }, { 'country-iso-code': 'FR', city: 'Lyon', subdomain: 'fr2' }] },
];

const DEVICES = [
  { id: 1, os: 'windows', name: 'DESKTOP-1', type: 'Windows 10' },
  { id: 2, os: 'android', name: 'Pixel 8', type: 'Pixel 8' },
];

// What the screens show of the data above and of the stand-in program as it is, in any language.
const SHOWN_DATA = [
  ...SERVERS.flatMap((server) => [server.city, ...server.locations.map((location) => location.city)]),
  ...DEVICES.flatMap((device) => [device.name, device.type]),
  'e_1@device.halvane.app',
  'alice',
  'DESKTOP-1',
  'Microsoft Windows [Version 10.0.19045]',
];
const BACKEND_ANSWERS = {
  '/api/appconfig.json': { data: { app_config: { showAvatar: false }, server: SERVERS, user: { devices: DEVICES } } },
  '/api/check_version': { isSupported: true },
  '/api/onboarding': { onboardingCompleted: true, auth_token: 'browser-test', user: { email: 'e_1@device.halvane.app', password: 'x' } },
  '/api/speedtest/server': { server: [{ subdomain: 'speed' }] },
  '/api/wireguard/get': {
    interface: { address: '10.7.0.2/32', dns: '10.7.0.1' },
    peer: { public_key: 'spub', preshared_key: 'psk', endpoint: '192.0.2.2:51820', allowed_ips: '0.0.0.0/0', keep_alive: 25 },
  },
  '/api/device/connectcode': { code: '482913', session: 'walk' },
};

// The provider's API host: the answers above, CORS for the page's origin, 404 for anything else.
function backend(origin) {
  const api = createHttpsServer({ key: readFileSync(join(tls, 'key.pem')), cert: readFileSync(join(tls, 'cert.pem')) }, (request, response) => {
    const cors = { 'access-control-allow-origin': origin, 'access-control-allow-headers': request.headers['access-control-request-headers'] ?? '', 'access-control-allow-methods': 'GET, POST' };
    if (request.method === 'OPTIONS') return response.writeHead(204, cors).end();
    const path = new URL(request.url, 'https://x').pathname;
    const scenario = scenarioAnswer(request.headers['x-id'], path);
    if (scenario?.answer === null) return response.writeHead(503, cors).end('unavailable');
    const answer = scenario ? scenario.answer : BACKEND_ANSWERS[path];
    response.writeHead(answer ? 200 : 404, { ...cors, 'content-type': 'application/json' }).end(JSON.stringify(answer ?? { error: 'not found' }));
  });
  return new Promise((resolve) => api.listen(0, '127.0.0.1', () => resolve(api)));
}

const server = await serveBuilt(dist);
const base = `http://127.0.0.1:${server.address().port}`;
const relay = await startRelay(base);
const api = await backend(base);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: [
    '--no-sandbox',
    '--ignore-certificate-errors',
    `--host-resolver-rules=MAP *.relay.halvane.app 127.0.0.1:${relay.port}, MAP api.halvane.app 127.0.0.1:${api.address().port}, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1`,
  ],
});
const problems = [];
// The server list, Settings and a speed test measured against the relay's rate.
async function measuredSpeedTest() {
  const context = await browser.newContext({ viewport: { width: 920, height: 700 }, colorScheme: 'dark', locale: 'en-US', ignoreHTTPSErrors: true });
  const page = await context.newPage();
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  await page.goto(`${base}/`);
  await page.waitForSelector('[data-drawer-item]', { timeout: 30000 });
  const open = async (route, ready) => {
    await page.click(`[data-drawer-item="${route}"]`);
    await page.waitForFunction(ready, null, { timeout: 15000 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `screens-${route}.png`) });
  };
  await open('Server', () => document.querySelectorAll('[data-server]').length >= 2 && /\d+ ms/.test(document.body.innerText));
  await open('Settings', () => document.body.innerText.includes('Update Channel'));
  await open('SpeedTest', () => !!document.querySelector('[data-testid="speedtest-button"]'));

  await page.click('[data-testid="speedtest-button"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="phase"]')?.textContent === 'Complete', null, { timeout: 90000 });
  await page.screenshot({ path: join(out, 'screens-SpeedTest-complete.png') });
  const figure = async (label) => Number(await page.textContent(`[data-result="${label}"]`));
  const download = await figure('Download');
  const upload = await figure('Upload');
  console.log(`speed test against ${RATE_MBIT} Mbit/s: download ${download} Mbit/s, upload ${upload} Mbit/s`);
  if (!(Math.abs(download - RATE_MBIT) <= RATE_MBIT * 0.1)) problems.push(`download ${download} Mbit/s is not within 10 % of ${RATE_MBIT}`);
  // Headless Chromium sends fetch bodies far slower than the link (about 15 Mbit/s on a busy
  // build machine, to any local server), so the upload is only required to have measured
  // something; the upload runner's accuracy is checked against the relay in the Vitest suite.
  if (!(upload > 0)) problems.push(`upload measured ${upload} Mbit/s`);
  const requests = await relayGet(relay.port, '/_requests');
  if (!requests.some((entry) => entry.method === 'OPTIONS' && entry.path.startsWith('/speedtest/null') && entry.origin === base)) problems.push('no CORS preflight for the upload');
  const results = await relayGet(relay.port, '/_results');
  if (results.length !== 1 || Math.abs(results[0].download_speed - download) > 0.06) problems.push(`reported results ${JSON.stringify(results)}`);
  await context.close();
}

try {
  const variants = [];
  if (onlyLocales) {
    for (const locale of onlyLocales) variants.push({ locale, scheme: 'dark', width: 400 });
  } else {
    await measuredSpeedTest();
    for (const locale of ['en_US', 'de_DE']) for (const scheme of ['dark', 'light']) for (const width of [400, 920]) variants.push({ locale, scheme, width });
  }
  const walker = async () => {
    for (let next = variants.shift(); next; next = variants.shift()) {
      const found = await walkEveryScreen(browser, base, out, next, SHOWN_DATA);
      problems.push(...found);
      console.log(`${found.length ? 'FAIL' : 'ok  '} every screen, ${next.locale} ${next.scheme} ${next.width} px`);
    }
  };
  await Promise.all([walker(), walker()]);
} catch (error) {
  problems.push(String(error?.message ?? error));
} finally {
  await browser.close();
  server.close();
  api.close();
  relay.child.kill('SIGTERM');
}
for (const problem of problems) console.error(`FAIL ${problem}`);
process.exit(problems.length ? 1 : 0);
