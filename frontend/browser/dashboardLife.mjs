// The dashboard through a day's use, in headless Chromium inside a stand-in of the program: a
// theme switch in Settings keeps Settings on screen and the connection's time counting from the
// tunnel's start; narrowing the window from the drawer layout to the tab layout keeps the screen
// shown; with the daemon link gone the time stops and "Backend not connected" shows clear of the
// tab bar, at 400 × 700 and at the window's smallest, 360 × 600. Screenshots of each step are
// kept.
//
//   node browser/dashboardLife.mjs <built front end> <screenshot folder>
//
// The provider's backend is answered by the test; every other outside request is refused.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { chromium } from 'playwright-core';

import { installFakeProgram } from './fakeProgram.mjs';
import { serveBuilt } from './serveBuilt.mjs';

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error('usage: dashboardLife.mjs <built front end> <screenshot folder>');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const SERVERS = [
  { 'name-pretty': 'Germany', 'country-iso-code': 'DE', city: 'Berlin', subdomain: 'de1', ip: '192.0.2.1', locations: [{ 'country-iso-code': 'DE', city: 'Berlin', subdomain: 'de1' }] },
];

const BACKEND_ANSWERS = {
  '/api/appconfig.json': { data: { app_config: { showAvatar: false }, server: SERVERS } },
  '/api/check_version': { isSupported: true },
  '/api/onboarding': { onboardingCompleted: true, auth_token: 'browser-test', user: { email: 'e_1@device.halvane.app', password: 'x' } },
  '/api/wireguard/get': {
    interface: { address: '10.7.0.2/32', dns: '10.7.0.1' },
    peer: { public_key: 'spub', preshared_key: 'psk', endpoint: '192.0.2.1:51820', allowed_ips: '0.0.0.0/0', keep_alive: 25 },
  },
};

const WINDOWS_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0';

async function openPage(browser, base, viewport, name) {
  const context = await browser.newContext({ viewport, colorScheme: 'dark', locale: 'en-US', userAgent: WINDOWS_AGENT });
  await context.addInitScript(() => {
    localStorage.setItem('_language', JSON.stringify('en_US'));
    localStorage.setItem('_theme_mode', JSON.stringify('dark'));
  });
  await context.addInitScript(installFakeProgram, { machineId: `life-${name}` });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(`script error: ${error.message}`));
  await page.route('**/*', (request) => {
    const url = new URL(request.request().url());
    if (url.origin === base) return request.continue();
    const answer = url.hostname.startsWith('api.') ? BACKEND_ANSWERS[url.pathname] : undefined;
    if (answer) return request.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: JSON.stringify(answer) });
    return request.abort();
  });
  await page.goto(`${base}/`);
  await page.waitForSelector('[data-loading-screen]', { state: 'detached', timeout: 30000 });
  await page.waitForSelector('[data-state="disconnected"]', { timeout: 30000 });
  return { context, page, errors };
}

// The connection's time as the dashboard shows it, in seconds; NaN when it shows no time.
const shownSeconds = (page) =>
  page.evaluate(() => {
    const match = /(\d\d):(\d\d):(\d\d)/.exec(document.querySelector('[data-testid="status-text"]')?.textContent ?? '');
    return match ? Number(match[1]) * 3600 + Number(match[2]) * 60 + Number(match[3]) : NaN;
  });

async function connect(page) {
  await page.click('[data-state="disconnected"]');
  await page.waitForFunction(() => !!document.querySelector('[data-state="connected"]') && /\d\d:\d\d:\d\d/.test(document.querySelector('[data-testid="status-text"]')?.textContent ?? ''), null, {
    timeout: 15000,
  });
}

const currentTab = (page) => page.evaluate(() => document.querySelector('[role="tab"][aria-selected="true"]')?.getAttribute('data-tab') ?? null);

async function themeSwitchKeepsScreenAndTime(browser, base, problems) {
  const { context, page, errors } = await openPage(browser, base, { width: 400, height: 700 }, 'theme');
  try {
    await connect(page);
    await page.waitForFunction(() => /00:00:0[3-9]/.test(document.querySelector('[data-testid="status-text"]')?.textContent ?? ''), null, { timeout: 15000 });
    const before = await shownSeconds(page);
    await page.click('[data-tab="Settings"]');
    await page.waitForSelector('[data-setting="appearance"]', { timeout: 10000 });
    await page.click('[data-setting="appearance"] [role="button"]');
    await page.click('[role="option"]:has-text("Light")');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#root > div') ?? document.body).backgroundColor === 'rgb(230, 228, 238)', null, { timeout: 10000 });
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(out, 'life-theme-switched.png') });
    const tab = await currentTab(page);
    if (tab !== 'Settings' || !(await page.$('[data-setting="appearance"]'))) problems.push(`after the theme switch the screen is ${tab}, not Settings`);
    await page.click('[data-tab="Dashboard"]');
    await page.waitForSelector('[data-state="connected"]', { timeout: 10000 });
    const after = await shownSeconds(page);
    await page.screenshot({ path: join(out, 'life-theme-dashboard.png') });
    if (!(after >= before + 1)) problems.push(`the connection's time went from ${before} s to ${after} s across the theme switch`);
  } finally {
    problems.push(...errors.map((error) => `theme switch: ${error}`));
    await context.close();
  }
}

async function narrowingKeepsTheScreen(browser, base, problems) {
  const { context, page, errors } = await openPage(browser, base, { width: 920, height: 700 }, 'resize');
  try {
    await page.click('[data-drawer-item="Settings"]');
    await page.waitForSelector('[data-setting="appearance"]', { timeout: 10000 });
    await page.setViewportSize({ width: 400, height: 700 });
    await page.waitForSelector('[role="tab"]', { timeout: 10000 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, 'life-narrowed.png') });
    const tab = await currentTab(page);
    if (tab !== 'Settings' || !(await page.$('[data-setting="appearance"]'))) problems.push(`after narrowing the window the screen is ${tab}, not Settings`);
  } finally {
    problems.push(...errors.map((error) => `narrowing: ${error}`));
    await context.close();
  }
}

// What of the hint and the power button the tab bar covers, or what covers the hint's middle.
function coveredByTabBar() {
  const tabTop = Math.min(...[...document.querySelectorAll('[role="tab"]')].map((cell) => cell.getBoundingClientRect().top)) - 8;
  const hint = document.querySelector('[role="status"]');
  const disc = document.querySelector('[data-state]');
  const found = [];
  if (!hint) return ['no hint'];
  const box = hint.getBoundingClientRect();
  if (box.bottom > tabTop) found.push(`the hint reaches ${Math.round(box.bottom)} px, the tab bar starts at ${Math.round(tabTop)} px`);
  const middle = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  if (!middle || !hint.contains(middle)) found.push('something is drawn over the hint');
  if (disc && disc.getBoundingClientRect().bottom > tabTop) found.push(`the power button reaches ${Math.round(disc.getBoundingClientRect().bottom)} px, the tab bar starts at ${Math.round(tabTop)} px`);
  return found;
}

async function lostLinkStopsTheTime(browser, base, viewport, problems) {
  const name = `${viewport.width}x${viewport.height}`;
  const { context, page, errors } = await openPage(browser, base, viewport, `link-${name}`);
  try {
    await connect(page);
    await page.waitForTimeout(1200);
    await page.evaluate(() => window.__fakeProgram.emit('vpn://backend-connected', '0'));
    await page.waitForSelector('[role="status"]', { timeout: 10000 });
    const stopped = await shownSeconds(page);
    await page.waitForTimeout(2200);
    const later = await shownSeconds(page);
    await page.screenshot({ path: join(out, `life-link-lost-${name}.png`) });
    if (later !== stopped) problems.push(`${name}: with the daemon link gone the time went on from ${stopped} s to ${later} s`);
    for (const found of await page.evaluate(coveredByTabBar)) problems.push(`${name}: ${found}`);
  } finally {
    problems.push(...errors.map((error) => `lost link ${name}: ${error}`));
    await context.close();
  }
}

const server = await serveBuilt(dist);
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
const problems = [];
try {
  await themeSwitchKeepsScreenAndTime(browser, base, problems);
  await narrowingKeepsTheScreen(browser, base, problems);
  await lostLinkStopsTheTime(browser, base, { width: 400, height: 700 }, problems);
  await lostLinkStopsTheTime(browser, base, { width: 360, height: 600 }, problems);
} catch (error) {
  problems.push(String(error?.message ?? error));
} finally {
  await browser.close();
  server.close();
}
for (const problem of problems) console.error(`FAIL ${problem}`);
if (!problems.length) console.log('ok   the dashboard keeps its screen and time across a theme switch and a resize, and stops its time without the daemon link');
process.exit(problems.length ? 1 : 0);
