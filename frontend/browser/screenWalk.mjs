// Walks every screen of the built front end inside a stand-in of the program (fakeProgram.mjs) in
// one window size, colour scheme and locale, and saves a screenshot of each: the dashboard not
// connected and connected, the server list, Settings at its top and scrolled to its end with the
// expert rows open, the speed test before and after a run, My Account, Sign In, device linking,
// the one-time code, About, the banned-device and maintenance screens, and in page loads of their
// own the unreachable-backend and both unsupported-version screens and the onboarding of a
// device that has no account yet. A screen counts only when the page threw no error, shows text
// and reached the state that screen is for, with its chrome in order (see layoutChecks.mjs), and,
// in any locale but English, shows no English word (englishWords.mjs) beyond the walk's own data
// (`shownData`).
//
// The page is told the scenario of a load through its machine id, which reaches the provider's
// backend as "x-id": see SCENARIOS, which the test's backend reads.
import { join } from 'node:path';

import { readSources } from '../scripts/translations.mjs';
import { englishVocabulary, englishWordsIn, TABLE_CODES } from './englishWords.mjs';
import { installFakeProgram } from './fakeProgram.mjs';
import { brokenImageProblems, deviceLineProblems, dropdownRowTitleProblems, headerShowThroughProblems, settleTabIndicator, tabIndicatorProblems } from './layoutChecks.mjs';

// What the backend answers differently for a page load, keyed by a word in its "x-id".
export const SCENARIOS = {
  unhealthy: { '/api/appconfig.json': null },
  native: { '/api/check_version': { isSupported: false, isNativeVersionSupported: false, isVersionSupported: true } },
  bundle: { '/api/check_version': { isSupported: false, isNativeVersionSupported: true, isVersionSupported: false } },
  newdevice: { '/api/onboarding': { error: 'not now' } },
};

// The answer for a request, or undefined for the common one.
export function scenarioAnswer(deviceId, path) {
  for (const [word, answers] of Object.entries(SCENARIOS)) if (String(deviceId).includes(`walk-${word}`) && path in answers) return { answer: answers[path] };
  return undefined;
}

const VOCABULARY = englishVocabulary(readSources().EN);

const WINDOWS_AGENT = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0';

async function openPage(browser, base, variant, scenario) {
  const { width, scheme, locale } = variant;
  const context = await browser.newContext({
    viewport: { width, height: 700 },
    colorScheme: scheme,
    locale: locale.replace('_', '-'),
    userAgent: WINDOWS_AGENT,
    ignoreHTTPSErrors: true,
  });
  await context.addInitScript(
    ([chosen, mode]) => {
      localStorage.setItem('_language', JSON.stringify(chosen));
      localStorage.setItem('_theme_mode', JSON.stringify(mode));
    },
    [locale, scheme],
  );
  await context.addInitScript(installFakeProgram, { machineId: `walk-${scenario}-${locale}-${scheme}-${width}` });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(`script error: ${error.message}`));
  await page.goto(`${base}/`);
  await page.waitForSelector('[data-loading-screen]', { state: 'detached', timeout: 30000 });
  return { context, page, errors };
}

// Saves the page as `<variant>-<screen>.png` once `ready` holds and the tab indicator has come to
// rest; answers what is wrong with it: a blank page, an indicator away from the selected tab, a
// broken image drawn, an English word outside English, and what `checks` (functions run in the
// page) find.
async function shoot(page, errors, out, name, ready, argument, words, checks = []) {
  try {
    await page.waitForFunction(ready, argument, { timeout: 30000 });
  } catch {
    errors.push(`${name}: the screen never reached its state`);
  }
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(300);
  await settleTabIndicator(page);
  await page.screenshot({ path: join(out, `${name}.png`) });
  const text = await page.evaluate(() => document.body.innerText);
  if (!text.trim()) errors.push(`${name}: blank page`);
  for (const check of [tabIndicatorProblems, brokenImageProblems, ...checks]) {
    for (const problem of await page.evaluate(check)) errors.push(`${name}: ${problem}`);
  }
  if (words.code !== 'EN') {
    const english = englishWordsIn(text, words.code, VOCABULARY, { data: words.data });
    for (const { word, line } of english) errors.push(`${name}: the English word "${word}" in "${line.slice(0, 120)}"`);
  }
}

const navigate = (page, route) => page.evaluate((name) => window.__fakeProgram.emit('tray://navigate', name), route);

// The screens reached by the program's "tray://navigate", each with the state that shows it.
const NAVIGATED = [
  ['Server', () => document.querySelectorAll('[data-server]').length >= 2],
  ['MyAccount', () => !!document.querySelector('[data-testid="devices"]')],
  ['SignIn', () => /\d/.test(document.querySelector('[data-testid="connection-code"]')?.textContent ?? '')],
  ['OTP', () => !!document.querySelector('[aria-label="code 1"]')],
  ['ConnectDevice', () => /\d/.test(document.querySelector('[data-testid="connection-code"]')?.textContent ?? '')],
  ['About', () => document.body.innerText.includes('2.0.15')],
];

// Walks one variant; answers the problems found, each naming its screen. `shownData` lists the
// texts of the test's backend and program that screens show as they are (server and device names).
export async function walkEveryScreen(browser, base, out, variant, shownData = []) {
  const prefix = `walk-${variant.locale}-${variant.scheme}-${variant.width}`;
  const words = { code: TABLE_CODES[variant.locale], data: shownData };
  const problems = [];
  const main = await openPage(browser, base, variant, 'main');
  const { page, errors } = main;
  const at = (screen) => `${prefix}-${screen}`;
  try {
    await shoot(page, errors, out, at('Dashboard'), () => !!document.querySelector('[data-testid="status-text"]') && !!document.querySelector('[data-state="disconnected"]'), undefined, words);

    for (const [route, ready] of NAVIGATED) {
      await navigate(page, route);
      await shoot(page, errors, out, at(route), ready, undefined, words, route === 'MyAccount' ? [deviceLineProblems] : []);
    }

    await navigate(page, 'Settings');
    // A title keeps to one line beside its dropdown in English and German; a longer translation
    // ("Canale di aggiornamento") takes a second line, as the rows without a dropdown do.
    const titleChecks = ['EN', 'DE'].includes(words.code) ? [dropdownRowTitleProblems] : [];
    await shoot(page, errors, out, at('Settings'), () => !!document.querySelector('[data-setting="update_channel"]'), undefined, words, titleChecks);
    await page.click('[data-setting="expert"]');
    await page.waitForSelector('[data-switch="killswitch"]', { timeout: 10000 });
    await page.evaluate(() => {
      for (const element of document.querySelectorAll('*')) {
        if (getComputedStyle(element).overflowY === 'auto' && element.querySelector('[data-setting]')) element.scrollTop = element.scrollHeight;
      }
    });
    await shoot(page, errors, out, at('Settings-end'), () => !!document.querySelector('[data-switch="allow_lan"]'), undefined, words);
    errors.push(...(await headerShowThroughProblems(page)).map((problem) => `${at('Settings-end')}: ${problem}`));

    await navigate(page, 'SpeedTest');
    await shoot(page, errors, out, at('SpeedTest'), () => document.querySelector('[data-testid="speedtest-button"]')?.getAttribute('aria-label') === 'play', undefined, words);
    await page.click('[data-testid="speedtest-button"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="speedtest-button"]')?.getAttribute('aria-label') === 'pause', null, { timeout: 10000 });
    // A run takes its fixed phases and longer on a busy machine; the shot then waits as usual.
    await page
      .waitForFunction(() => document.querySelector('[data-testid="speedtest-button"]')?.getAttribute('aria-label') === 'play', null, { timeout: 120000 })
      .catch(() => {});
    await shoot(
      page,
      errors,
      out,
      at('SpeedTest-after'),
      () => document.querySelector('[data-testid="speedtest-button"]')?.getAttribute('aria-label') === 'play' && document.querySelector('[data-result="Upload"]')?.textContent !== '--',
      undefined,
      words,
    );

    await navigate(page, 'Dashboard');
    await page.waitForSelector('[data-state="disconnected"]', { timeout: 10000 });
    await page.click('[data-state="disconnected"]');
    await shoot(page, errors, out, at('Dashboard-connected'), () => !!document.querySelector('[data-state="connected"]') && /\d\d:\d\d/.test(document.querySelector('[data-testid="status-text"]')?.textContent ?? ''), undefined, words);

    for (const [reason, screen] of [['BANNED_DEVICE', 'BannedDevice'], ['MAINTENANCE_MODE', 'MaintenanceMode']]) {
      const before = await page.evaluate(() => document.body.innerText);
      await page.evaluate((name) => window.Backend.setBackendState(name), reason);
      await shoot(page, errors, out, at(screen), ([known]) => !!document.querySelector('[data-status-screen]') && document.body.innerText !== known, [before], words);
    }
  } catch (error) {
    errors.push(String(error?.message ?? error));
  } finally {
    problems.push(...errors.map((error) => `${prefix}: ${error}`));
    await main.context.close();
  }

  const ownLoads = [
    ['unhealthy', 'BackendUnhealthy', () => !!document.querySelector('[data-status-screen]')],
    ['native', 'UnsupportedNativeVersion', () => !!document.querySelector('[data-status-screen]')],
    ['bundle', 'UnsupportedBundleVersion', () => !!document.querySelector('[data-status-screen]')],
  ];
  for (const [scenario, screen, ready] of ownLoads) {
    const load = await openPage(browser, base, variant, scenario);
    try {
      await shoot(load.page, load.errors, out, at(screen), ready, undefined, words);
    } catch (error) {
      load.errors.push(String(error?.message ?? error));
    } finally {
      problems.push(...load.errors.map((error) => `${prefix} ${screen}: ${error}`));
      await load.context.close();
    }
  }

  const fresh = await openPage(browser, base, variant, 'newdevice');
  try {
    await fresh.page.waitForSelector('[data-state="disconnected"]', { timeout: 30000 });
    const before = await fresh.page.evaluate(() => document.body.innerText);
    await navigate(fresh.page, 'OnBoarding');
    await shoot(fresh.page, fresh.errors, out, at('OnBoarding'), ([known]) => document.body.innerText !== known && !document.querySelector('[data-state]'), [before], words);
  } catch (error) {
    fresh.errors.push(String(error?.message ?? error));
  } finally {
    problems.push(...fresh.errors.map((error) => `${prefix} OnBoarding: ${error}`));
    await fresh.context.close();
  }
  return problems;
}
