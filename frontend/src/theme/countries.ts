// Country flags (WebP files among the front end's assets) and country names in the current
// language (each English name is a translation key).
import countrySource from '../../i18n/countries.json';
import { i18n } from '../i18n/service';

export const countryFlags: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>('../../assets/country/*.webp', { query: '?url', import: 'default', eager: true }),
  ).map(([path, url]) => [path.replace(/^.*\/([\w]+)\.webp$/, '$1'), url]),
);

// The flag of a code, the default flag for a missing, empty or unknown code (lower case included).
export function flagFor(code: string | null | undefined): string {
  return (code && Object.hasOwn(countryFlags, code) && code !== 'default_flag' ? countryFlags[code] : undefined) ??
    countryFlags.default_flag;
}

// Code to English name: the keys under which the tables translate each country.
export const COUNTRY_KEYS: Readonly<Record<string, string>> = countrySource.english;

// Code to name in the current language, ordered by those names as the language sorts them.
export function getCountryNames(): Record<string, string> {
  const collator = new Intl.Collator(i18n.getLocale().replace('_', '-'));
  const entries = Object.entries(COUNTRY_KEYS).map(([code, key]) => [code, i18n.t(key)] as const);
  entries.sort((a, b) => collator.compare(a[1], b[1]));
  return Object.fromEntries(entries);
}
