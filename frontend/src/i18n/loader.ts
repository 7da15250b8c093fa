// Getting a translation table: the program's installed table (served at "/lang/.generated/"),
// else the table compiled into the front end, else the English one.
import { getLocaleFileKey } from './locales';

export type Table = Record<string, string>;
export type FetchJson = (url: string) => Promise<unknown>;

// The compiled tables are files of the build, fetched when needed, not part of the script.
const compiled: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>('../../generated/lang/*.json', { query: '?url', import: 'default', eager: true }),
  ).map(([path, url]) => [path.replace(/^.*\/(\w+)\.json$/, '$1'), url]),
);

export function compiledTableUrl(code: string): string | undefined {
  return compiled[code];
}

// The page's own fetch: the JSON of a successful answer; anything else throws.
export const fetchJson: FetchJson = async (url) => {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return response.json();
};

function isTable(value: unknown): value is Table {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

async function attempt(fetcher: FetchJson, url: string | undefined): Promise<unknown> {
  if (!url) return undefined;
  try {
    return await fetcher(url);
  } catch {
    return undefined;
  }
}

// The table of a locale. Answers what was found (a caller checks that it is an object): the
// served table when its request succeeds, else the compiled one of the code, else English.
export async function loadTranslations(locale: string, fetcher: FetchJson = fetchJson): Promise<unknown> {
  const code = getLocaleFileKey(locale);
  const served = await attempt(fetcher, `/lang/.generated/${code}.json`);
  if (served !== undefined) return served;
  const own = await attempt(fetcher, compiledTableUrl(code));
  if (isTable(own)) return own;
  return attempt(fetcher, compiledTableUrl('EN'));
}
