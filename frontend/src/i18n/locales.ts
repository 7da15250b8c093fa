// The twelve locales: the name the settings list shows, the code of their translation table and
// the system language that chooses them.

export interface LocaleInfo {
  locale: string;
  name: string;
  code: string;
  language: string;
}

// In the order the settings screen lists them.
export const LOCALES: readonly LocaleInfo[] = [
  { locale: 'de_DE', name: 'Deutsch', code: 'DE', language: 'de' },
  { locale: 'en_US', name: 'English', code: 'EN', language: 'en' },
  { locale: 'ru_RU', name: 'Русский', code: 'RU', language: 'ru' },
  { locale: 'fr_FR', name: 'Français', code: 'FR', language: 'fr' },
  { locale: 'es_ES', name: 'Español', code: 'ES', language: 'es' },
  { locale: 'tr_TR', name: 'Türkçe', code: 'TR', language: 'tr' },
  { locale: 'pl_PL', name: 'Polski', code: 'PL', language: 'pl' },
  { locale: 'zh_CN', name: '简体中文', code: 'ZH', language: 'zh' },
  { locale: 'sv_SE', name: 'Svenska', code: 'SE', language: 'sv' },
  { locale: 'it_IT', name: 'Italiano', code: 'IT', language: 'it' },
  { locale: 'nl_NL', name: 'Nederlands', code: 'NL', language: 'nl' },
  { locale: 'el_GR', name: 'Ελληνικά', code: 'GR', language: 'el' },
];

export const DEFAULT_LOCALE = 'en_US';

// The distinct characters of the names, blanks left out, as code points in ascending order: what
// the language picker's font must draw.
export function languageNameCodePoints(): number[] {
  const points = new Set<number>();
  for (const { name } of LOCALES) for (const character of name) if (character.trim()) points.add(character.codePointAt(0)!);
  return [...points].sort((a, b) => a - b);
}

// The order of the loader's list of available locales.
const AVAILABLE = ['en_US', 'de_DE', 'ru_RU', 'fr_FR', 'es_ES', 'tr_TR', 'pl_PL', 'zh_CN', 'nl_NL', 'el_GR', 'it_IT', 'sv_SE'];

export function getAvailableLocales(): string[] {
  return [...AVAILABLE];
}

// The table code of a locale; any locale outside the list reads the English table.
export function getLocaleFileKey(locale: string): string {
  return LOCALES.find((info) => info.locale === locale)?.code ?? 'EN';
}

// The locale of a system language tag ("de", "el-GR", "zh-Hans-CN"), else the default.
export function localeOfLanguage(tag: string | undefined | null): string {
  const language = String(tag ?? '')
    .split(/[-_]/)[0]
    .toLowerCase();
  return LOCALES.find((info) => info.language === language)?.locale ?? DEFAULT_LOCALE;
}

// The locale of the system: the language of the first preferred locale the page reports.
export function detectSystemLanguage(): string {
  const languages = typeof navigator !== 'undefined' ? navigator.languages : undefined;
  const first = languages?.[0] ?? (typeof navigator !== 'undefined' ? navigator.language : undefined);
  return localeOfLanguage(first);
}
