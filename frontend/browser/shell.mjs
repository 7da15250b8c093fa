// Loads the built front end in headless Chromium, outside the program, at the window sizes of
// both layouts, light and dark, in English and German; saves a screenshot of each page and fails
// on a blank page, a script error, text that overflows its container or is cut off, the chrome's
// faults of layoutChecks.mjs, or an English word on a German page (englishWords.mjs). Then shows
// every status sentence of the dashboard in each of the twelve languages at 400 px and fails on any
// that does not show whole and on English words in the other eleven. Last it opens the language
// picker, saves its screenshot and fails unless every language name is drawn with the page's own
// fonts, none with a font of the machine.
//
//   node browser/shell.mjs <built front end> <screenshot folder>
//
// The provider's backend is answered by the test (an app configuration with no servers); every
// other outside request is refused, so nothing leaves the machine.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { chromium } from 'playwright-core';

import { readSources } from '../scripts/translations.mjs';
import { englishVocabulary, englishWordsIn, TABLE_CODES } from './englishWords.mjs';
import { brokenImageProblems, dropdownRowTitleProblems, settleTabIndicator, tabIndicatorProblems } from './layoutChecks.mjs';
import { serveBuilt } from './serveBuilt.mjs';

const [dist, out] = process.argv.slice(2);
if (!dist || !out) {
  console.error('usage: shell.mjs <built front end> <screenshot folder>');
  process.exit(2);
}
mkdirSync(out, { recursive: true });


const SERVERS = [
  { 'name-pretty': 'Germany', 'country-iso-code': 'DE', city: 'Berlin', subdomain: 'de1', ip: '192.0.2.1', locations: [{ 'country-iso-code': 'DE', city: 'Berlin', subdomain: 'de1' }] },
  { 'name-pretty': 'France', 'country-iso-code': 'FR', city: 'Paris', subdomain: 'fr1', ip: '192.0.2.2', smart: true,
    locations: [{ 'country-iso-code': 'FR', city: 'Paris', subdomain: 'fr1' }, { 'country-iso-code': 'FR', city: 'Lyon', subdomain: 'fr2' }] },
];

// What the pages show of the data above as it is, in any language.
const SHOWN_DATA = SERVERS.flatMap((server) => [server.city, ...server.locations.map((location) => location.city)]);
const VOCABULARY = englishVocabulary(readSources().EN);

// One problem line for each English word in `text` shown in `locale`.
function englishProblems(text, locale) {
  return englishWordsIn(text, TABLE_CODES[locale], VOCABULARY, { data: SHOWN_DATA }).map(({ word, line }) => `the English word "${word}" in "${line.slice(0, 120)}"`);
}

const BACKEND_ANSWERS = {
  '/api/appconfig.json': { data: { app_config: { showAvatar: false }, server: SERVERS } },
  '/api/check_version': { isSupported: true },
  '/api/onboarding': { onboardingCompleted: true, auth_token: 'browser-test', user: { email: 'e_1@device.halvane.app', password: 'x' } },
};

// Serves the page's own origin, answers the provider's backend from BACKEND_ANSWERS (a path it
// does not know with `otherwise`, when given) and refuses every other request.
function answerBackend(page, base, otherwise) {
  return page.route('**/*', (request) => {
    const url = new URL(request.request().url());
    if (url.origin === base) return request.continue();
    const answer = url.hostname.startsWith('api.') ? (BACKEND_ANSWERS[url.pathname] ?? otherwise) : undefined;
    if (answer) return request.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
    return request.abort();
  });
}

// Finds what a person would see as broken: no text, or text running out of its box or the window,
// or cut off by its box (an ellipsis or a clamp counts as cut off: the reader loses the rest).
function inspectPage() {
  const problems = [];
  const text = document.body.innerText.trim();
  if (text.length === 0) problems.push('blank page: no text');
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const element = node.parentElement;
    const style = getComputedStyle(element);
    if (style.visibility === 'hidden' || style.display === 'none' || element.closest('[aria-hidden="true"]')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const box = range.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) continue;
    const words = `"${node.textContent.trim().slice(0, 40)}"`;
    const clips = style.overflowX === 'hidden' || style.overflowX === 'clip' || style.overflowY === 'hidden' || style.overflowY === 'clip';
    if (clips && (element.scrollWidth > element.clientWidth + 1 || element.scrollHeight > element.clientHeight + 1)) {
      problems.push(`${words} is cut off (${element.scrollWidth}x${element.scrollHeight} in ${element.clientWidth}x${element.clientHeight})`);
      continue;
    }
    if (!clips && element.scrollWidth > element.clientWidth + 1 && style.display !== 'inline') {
      problems.push(`${words} overflows its box (${element.scrollWidth} > ${element.clientWidth})`);
    }
    const clipper = (() => {
      for (let at = element; at && at !== document.documentElement; at = at.parentElement) {
        if (getComputedStyle(at).overflowX !== 'visible') return at.getBoundingClientRect();
      }
      return { left: 0, right: window.innerWidth };
    })();
    const left = Math.max(0, clipper.left);
    const right = Math.min(window.innerWidth, clipper.right);
    if (box.right > right + 1 || box.left < left - 1) {
      problems.push(`${words} runs out of its container or the window (${Math.round(box.left)}..${Math.round(box.right)})`);
    }
  }
  return problems;
}

// What a person sees as misplaced: the end of a scrolled-down screen at or under the tab bar, and a
// server card's selection circle away from the card's right edge.
function inspectLayout() {
  const problems = [];
  const tabBar = document.querySelector('[data-tab]')?.parentElement?.getBoundingClientRect();
  const rows = document.querySelectorAll('[data-setting]');
  const last = rows[rows.length - 1];
  // Its card's edge and the bar's shadow need room of their own above the bar.
  if (tabBar && last && last.getBoundingClientRect().bottom > tabBar.top - 16) {
    problems.push(`the last Settings row ends at the tab bar (${Math.round(last.getBoundingClientRect().bottom)}, the bar at ${Math.round(tabBar.top)})`);
  }
  for (const circle of document.querySelectorAll('[data-selection-circle]')) {
    const row = circle.closest('[data-server]').getBoundingClientRect();
    const gap = row.right - circle.getBoundingClientRect().right;
    if (gap > 20) problems.push(`the selection circle stops ${Math.round(gap)} px short of its card's right edge`);
  }
  return problems;
}

async function shoot(browser, base, { width, scheme, language, route }) {
  const name = `${language}-${scheme}-${width}-${route}`;
  const context = await browser.newContext({ viewport: { width, height: 700 }, colorScheme: scheme, locale: language === 'de' ? 'de-DE' : 'en-US' });
  await context.addInitScript(
    ([locale, mode]) => {
      localStorage.setItem('_language', JSON.stringify(locale));
      localStorage.setItem('_theme_mode', JSON.stringify(mode));
    },
    [language === 'de' ? 'de_DE' : 'en_US', scheme],
  );
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(`script error: ${error.message}`));
  await answerBackend(page, base);
  await page.goto(`${base}/`);
  await page.waitForSelector('[data-loading-screen]', { state: 'detached', timeout: 20000 });
  await page.waitForSelector('[role="tab"], [data-drawer-item], [aria-label="Menu"], [data-status-screen]', { timeout: 20000 });
  if (route === 'About' || route === 'Settings') {
    // The narrow drawer opens from its menu button first; tabs and the permanent drawer show the item.
    const menu = page.locator('[aria-label="Menu"]');
    if (await menu.count()) await menu.click();
  }
  if (route === 'About') {
    await page.click('[aria-label="About Page"], [data-drawer-item="About"]');
    await page.waitForFunction(() => document.body.innerText.includes('2.0.15'), null, { timeout: 20000 });
  }
  if (route === 'Settings') {
    await page.click('[data-tab="Settings"], [data-drawer-item="Settings"]');
    await page.waitForSelector('[data-setting="update_channel"]', { timeout: 20000 });
    await page.evaluate(() => document.querySelectorAll('div').forEach((element) => getComputedStyle(element).overflowY === 'auto' && (element.scrollTop = element.scrollHeight)));
  }
  if (route === 'Server') {
    await page.click('[data-card="server"]');
    await page.waitForSelector('[data-server]', { timeout: 20000 });
  }
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(300);
  await settleTabIndicator(page);
  const file = join(out, `${name}.png`);
  await page.screenshot({ path: file });
  const problems = [...errors];
  for (const check of [inspectPage, inspectLayout, tabIndicatorProblems, brokenImageProblems, dropdownRowTitleProblems]) problems.push(...(await page.evaluate(check)));
  if (language !== 'en') problems.push(...englishProblems(await page.evaluate(() => document.body.innerText), 'de_DE'));
  const layout = await page.evaluate(() => (document.querySelector('[data-tab]') ? 'tabs' : document.querySelector('[aria-label="Menu"]') ? 'drawer' : 'permanent drawer'));
  await context.close();
  return { name, file, problems, layout };
}

// The dashboard's status sentences in every language at the window's width: each idle pair (the
// screen picks one when it is created; the test steers the pick and opens the screen again) and
// each connecting line (picked at each change to "connecting", which a stand-in of the program's
// page object announces). Every label and sentence must show whole.
const LOCALES = ['de_DE', 'en_US', 'ru_RU', 'fr_FR', 'es_ES', 'tr_TR', 'pl_PL', 'zh_CN', 'sv_SE', 'it_IT', 'nl_NL', 'el_GR'];
const IDLE_PAIRS = 10;
const CONNECTING_LINES = 8;

function statusBlockProblems() {
  const problems = [];
  for (const id of ['status-label', 'status-text']) {
    const element = document.querySelector(`[data-testid="${id}"]`);
    if (!element || !element.textContent.trim()) {
      problems.push(`${id} missing`);
      continue;
    }
    const box = element.getBoundingClientRect();
    const cut = element.scrollHeight > element.clientHeight + 1 || element.scrollWidth > element.clientWidth + 1;
    if (cut || box.left < -1 || box.right > window.innerWidth + 1) {
      problems.push(`"${element.textContent}" is cut off at ${getComputedStyle(element).fontSize} (${element.scrollWidth}x${element.scrollHeight} in ${element.clientWidth}x${element.clientHeight})`);
    }
  }
  return problems;
}

async function sweepStatusSentences(browser, base, locale) {
  const context = await browser.newContext({ viewport: { width: 400, height: 700 }, colorScheme: 'dark' });
  await context.addInitScript(([chosen]) => {
    localStorage.setItem('_language', JSON.stringify(chosen));
    localStorage.setItem('_theme_mode', JSON.stringify('dark'));
    const random = Math.random;
    window.__pick = null;
    Math.random = () => window.__pick ?? random();
    // The program's page object: it names the machine, answers every other command with
    // nothing, and its events come from the test.
    const identity = { get_machine_id: 'browser-test', get_user_name: 'tester', get_device_name: 'test-pc', get_os_version: 'Windows 11' };
    const listeners = {};
    window.__WEBSHELL__ = {
      invoke: async (command) => identity[command] ?? null,
      event: {
        listen: async (name, handler) => {
          (listeners[name] ??= []).push(handler);
          return () => {};
        },
      },
      fetch: (input, init) => fetch(input, init),
    };
    window.__emit = (name, payload) => (listeners[name] ?? []).forEach((handler) => handler({ event: name, id: 0, payload }));
  }, [locale]);
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  // Inside the program the token is checked too; any other backend call gets an empty answer.
  await answerBackend(page, base, {});
  const settled = async () => {
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(150);
  };
  const check = async (what) => {
    await settled();
    for (const problem of await page.evaluate(statusBlockProblems)) problems.push(`${locale} ${what}: ${problem}`);
    if (locale !== 'en_US') {
      for (const problem of englishProblems(await page.evaluate(() => document.body.innerText), locale)) problems.push(`${locale} ${what}: ${problem}`);
    }
  };
  try {
    await page.goto(`${base}/`);
    await page.waitForSelector('[data-tab="Dashboard"]', { timeout: 20000 });
    for (let i = 0; i < IDLE_PAIRS; i++) {
      await page.click('[data-tab="SpeedTest"]');
      await page.evaluate((pick) => (window.__pick = pick), (i + 0.5) / IDLE_PAIRS);
      await page.click('[data-tab="Dashboard"]');
      await page.waitForSelector('[data-testid="status-text"]');
      await page.evaluate(() => (window.__pick = null));
      await check(`idle pair ${i}`);
    }
    for (let i = 0; i < CONNECTING_LINES; i++) {
      await page.evaluate((pick) => {
        window.__emit('vpn://connection-state', 'DISCONNECTED');
        window.__pick = pick;
        window.__emit('vpn://connection-state', 'CONNECTING');
      }, (i + 0.5) / CONNECTING_LINES);
      await page.waitForFunction(() => document.querySelector('[data-testid="server-card"]'), null, { timeout: 5000 });
      await page.evaluate(() => (window.__pick = null));
      await check(`connecting line ${i}`);
    }
    await page.screenshot({ path: join(out, `status-${locale}-400.png`) });
  } catch (error) {
    problems.push(`${locale}: ${String(error?.message ?? error)}`);
  } finally {
    await context.close();
  }
  return problems;
}

// Opens the language picker in Settings and saves its screenshot; answers each language name that
// some font of the machine draws instead of the page's own (Space Grotesk and the picker's cut-down
// font), as Chromium's DevTools report the fonts that drew each entry.
async function languagePickerProblems(browser, base) {
  const context = await browser.newContext({ viewport: { width: 400, height: 700 }, colorScheme: 'dark', locale: 'en-US' });
  await context.addInitScript(() => localStorage.setItem('_theme_mode', JSON.stringify('dark')));
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  await answerBackend(page, base);
  try {
    await page.goto(`${base}/`);
    await page.click('[data-tab="Settings"]', { timeout: 20000 });
    await page.click('[data-setting="lang"] [role="button"]');
    await page.waitForSelector('[role="option"]:has-text("简体中文")', { timeout: 10000 });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, 'language-picker-400.png') });
    const devtools = await context.newCDPSession(page);
    await devtools.send('DOM.enable');
    await devtools.send('CSS.enable');
    const { root } = await devtools.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await devtools.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: '[role="option"]' });
    if (nodeIds.length !== LOCALES.length) problems.push(`${nodeIds.length} language entries, expected ${LOCALES.length}`);
    for (const nodeId of nodeIds) {
      const { outerHTML } = await devtools.send('DOM.getOuterHTML', { nodeId });
      const name = outerHTML.replace(/<[^>]*>/g, '');
      const { fonts } = await devtools.send('CSS.getPlatformFontsForNode', { nodeId });
      const foreign = fonts.filter((font) => !font.isCustomFont);
      if (fonts.length === 0 || foreign.length) {
        problems.push(`"${name}" is drawn with ${fonts.map((font) => `${font.familyName}${font.isCustomFont ? '' : ' (the machine\'s)'}: ${font.glyphCount} glyphs`).join(', ') || 'no font'}`);
      }
    }
  } catch (error) {
    problems.push(String(error?.message ?? error));
  } finally {
    await context.close();
  }
  return problems;
}

const server = await serveBuilt(dist);
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--no-sandbox'] });
let failed = 0;
// The window's default width (400) and the edges of the layouts; at the window's least width (360)
// Settings, whose rows hold the longest titles beside their controls.
const expectedLayout = { 360: 'tabs', 400: 'tabs', 499: 'tabs', 500: 'drawer', 920: 'permanent drawer' };
const pages = [];
for (const language of ['en', 'de'])
  for (const scheme of ['dark', 'light']) {
    for (const width of [400, 499, 500, 920]) for (const route of ['Dashboard', 'About', 'Settings', 'Server']) pages.push({ width, scheme, language, route });
    pages.push({ width: 360, scheme, language, route: 'Settings' });
  }

// Four pages at a time, each in a context of its own.
async function worker() {
  for (let next = pages.shift(); next; next = pages.shift()) {
    const result = await shoot(browser, base, next).catch((error) => ({
      name: `${next.language}-${next.scheme}-${next.width}-${next.route}`,
      file: '-',
      problems: [String(error?.message ?? error)],
      layout: expectedLayout[next.width],
    }));
    if (result.layout !== expectedLayout[next.width]) result.problems.push(`layout ${result.layout}, expected ${expectedLayout[next.width]}`);
    if (result.problems.length) {
      failed++;
      console.error(`FAIL ${result.name} (${result.file})\n  ${result.problems.join('\n  ')}`);
    } else {
      console.log(`ok   ${result.name}`);
    }
  }
}

const locales = [...LOCALES];
async function sweeper() {
  for (let locale = locales.shift(); locale; locale = locales.shift()) {
    const problems = await sweepStatusSentences(browser, base, locale);
    if (problems.length) {
      failed++;
      console.error(`FAIL status sentences ${locale}\n  ${problems.join('\n  ')}`);
    } else {
      console.log(`ok   status sentences ${locale}`);
    }
  }
}

try {
  await Promise.all([worker(), worker(), worker(), worker()]);
  await Promise.all([sweeper(), sweeper(), sweeper(), sweeper()]);
  const picker = await languagePickerProblems(browser, base);
  if (picker.length) {
    failed++;
    console.error(`FAIL language picker\n  ${picker.join('\n  ')}`);
  } else {
    console.log('ok   language picker');
  }
} finally {
  await browser.close();
  server.close();
}
process.exit(failed ? 1 : 0);
