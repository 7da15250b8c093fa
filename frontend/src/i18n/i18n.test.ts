import { readFileSync } from 'node:fs';

import { describe, expect, it, vi } from 'vitest';

import { checkTables, readSources } from '../../scripts/translations.mjs';
import { FakeHost, settle } from '../testing/fakeHost';

async function freshService(files: Record<string, unknown>) {
  const { I18nService } = await import('./service');
  const { compiledTableUrl } = await import('./loader');
  const requested: string[] = [];
  const fetcher = async (url: string) => {
    requested.push(url);
    if (url in files) return files[url];
    throw new Error('404');
  };
  return { service: new I18nService(fetcher), requested, compiledTableUrl };
}

describe('placeholders', () => {
  it.each([
    ['Failed to connect to a Server in %s, please try again', ['Germany'], 'Failed to connect to a Server in Germany, please try again'],
    ['100%% sure', [], '100% sure'],
    ['%s and %s and %d', ['one'], 'one and %s and %d'],
    ['%d items', ['abc'], '0 items'],
    ['%i of %f', ['7.9', 'x'], '7 of 0'],
    ['%f km', ['2.5'], '2.5 km'],
    ['{0} before {name}', ['first'], 'first before {name}'],
  ])('%s with %j gives %s', async (text, values, expected) => {
    const { formatMessage } = await import('./placeholders');
    expect(formatMessage(text, values)).toBe(expected);
  });

  it('fills named values between single braces before the markers', async () => {
    const { formatMessage } = await import('./placeholders');
    expect(formatMessage('{name} has %s', { name: 'Ann', other: 'apples' })).toBe('Ann has Ann');
  });

  it('writes the default replacements into double braces and double brackets of a loaded table', async () => {
    const { service } = await freshService({
      '/lang/.generated/EN.json': { a: 'Welcome to {{COMPANY_NAME}}', b: 'by [[COMPANY_NAME]] in {{year}}', c: 'plain {x}' },
    });
    service.addDefaultReplacement('COMPANY_NAME', 'Halvane');
    service.addDefaultReplacement('year', '2026');
    await service.init('en_US');
    expect([service.t('a'), service.t('b'), service.t('c'), service.t('missing')]).toEqual([
      'Welcome to Halvane',
      'by Halvane in 2026',
      'plain {x}',
      'missing',
    ]);
  });
});

describe('locales', () => {
  it.each([
    ['el_GR', 'GR'],
    ['sv_SE', 'SE'],
    ['zh_CN', 'ZH'],
    ['de', 'EN'],
    ['', 'EN'],
  ])('locale %s reads table %s', async (locale, code) => {
    const { getLocaleFileKey } = await import('./locales');
    expect(getLocaleFileKey(locale)).toBe(code);
  });

  it.each([
    ['el', 'el_GR'],
    ['el-GR', 'el_GR'],
    ['zh-Hans-CN', 'zh_CN'],
    ['pt-BR', 'en_US'],
    [undefined, 'en_US'],
  ])('system language %s chooses %s', async (tag, locale) => {
    const { localeOfLanguage } = await import('./locales');
    expect(localeOfLanguage(tag)).toBe(locale);
  });
});

describe('loading', () => {
  it('picking el_GR asks for the Greek tables, then the English one', async () => {
    const { service, requested, compiledTableUrl } = await freshService({});
    await service.init('el_GR');
    expect(requested).toEqual(['/lang/.generated/GR.json', compiledTableUrl('GR'), compiledTableUrl('EN')]);
  });

  it('a served table replaces the compiled one completely', async () => {
    const { service, requested } = await freshService({ '/lang/.generated/DE.json': { Settings: 'Einstellungen (served)' } });
    await service.init('de_DE');
    expect(requested).toEqual(['/lang/.generated/DE.json']);
    expect(service.t('Settings')).toBe('Einstellungen (served)');
    expect(service.t('Dashboard')).toBe('Dashboard');
  });

  it('without a served table the compiled one is used, and English when that is missing too', async () => {
    const { compiledTableUrl } = await import('./loader');
    const { service } = await freshService({ [compiledTableUrl('EN')!]: { Logout: 'Log out' } });
    await service.init('de_DE');
    expect(service.t('Logout')).toBe('Log out');
    expect(service.getLoadingState()).toBe('success');
  });

  it('a served answer that is not an object fails the load', async () => {
    const { service } = await freshService({ '/lang/.generated/EN.json': ['not', 'a', 'table'] });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await service.init('en_US');
    expect(service.getLoadingState()).toBe('error');
    expect(service.getError()).toBe("No translation file found for locale 'en_US' and domain 'messages'");
    expect(service.t('Logout')).toBe('Logout');
  });

  it('quick locale switches load the last locale once, 100 ms after the last switch, and tell the program', async () => {
    vi.useFakeTimers();
    const host = new FakeHost().reply('set_language', null).reply('set_settings', null).install();
    const { service, requested } = await freshService({
      '/lang/.generated/FR.json': { Settings: 'Paramètres' },
    });
    service.setLocale('de_DE');
    await vi.advanceTimersByTimeAsync(60);
    service.setLocale('fr_FR');
    await vi.advanceTimersByTimeAsync(99);
    expect(requested).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(requested).toEqual(['/lang/.generated/FR.json']);
    expect(service.t('Settings')).toBe('Paramètres');
    expect(host.invokes.filter((call) => call.cmd === 'set_language').map((call) => call.args.locale)).toEqual([
      'de_DE',
      'fr_FR',
    ]);
  });
});

describe('translation tables', () => {
  it('the generator reports a missing key and a lost or added placeholder', () => {
    const problems = checkTables({
      EN: { 'Version %s is available': 'Version %s is available', 'Welcome to {{COMPANY_NAME}}': 'Welcome to {{COMPANY_NAME}}', Exit: 'Exit' },
      DE: { 'Version %s is available': 'Version ist verfügbar', 'Welcome to {{COMPANY_NAME}}': 'Willkommen %s', Extra: 'x' },
    });
    expect(problems).toEqual([
      'DE: "Version %s is available" has placeholders [] instead of [%s]',
      'DE: "Welcome to {{COMPANY_NAME}}" has placeholders [%s] instead of [{{COMPANY_NAME}}]',
      'DE: missing key "Exit"',
      'DE: key "Extra" is not an English key',
    ]);
  });

  it('the twelve generated tables hold the same keys, the country names and keep every placeholder', () => {
    const sources = readSources();
    expect(Object.keys(sources).sort()).toEqual(['DE', 'EN', 'ES', 'FR', 'GR', 'IT', 'NL', 'PL', 'RU', 'SE', 'TR', 'ZH']);
    expect(checkTables(sources)).toEqual([]);
    const german = JSON.parse(readFileSync(new URL('../../generated/lang/DE.json', import.meta.url), 'utf8'));
    expect(german).toEqual(sources.DE);
    expect([german.Germany, german['Macedonia [FYROM]'], sources.EN['Macedonia [FYROM]'], sources.EN.Swaziland]).toEqual([
      'Deutschland',
      'Mazedonien [FYROM]',
      'North Macedonia',
      'Eswatini',
    ]);
  });
});
