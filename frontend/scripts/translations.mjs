// Builds the twelve translation tables from one source: the English messages and country names
// define the keys, every other language must translate each of them and keep its placeholders.
// Country names of the other languages come from Debian's iso-codes translations by ISO code,
// with our own forms (countries.json "local") on top.
//
//   node scripts/translations.mjs [--out DIR]...   (default: generated/lang)
//
// Writes DIR/<CODE>.json for each table; exits 1 without writing anything when a table lacks a
// key, has a key English does not, or loses or adds a placeholder.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');

// Table code to the gettext language folder of iso-codes.
export const TABLE_LANGUAGES = {
  DE: 'de',
  RU: 'ru',
  FR: 'fr',
  ES: 'es',
  TR: 'tr',
  PL: 'pl',
  ZH: 'zh_CN',
  SE: 'sv',
  IT: 'it',
  NL: 'nl',
  GR: 'el',
};

const ISO_JSON = '/usr/share/iso-codes/json';
const LOCALE_DIR = '/usr/share/locale';

// The placeholders a translation must keep: printf markers, named braces and the double forms.
const PLACEHOLDER = /%%|%[sdif]|\{\{\w+\}\}|\[\[\w+\]\]|\{\w+\}/g;

export function placeholders(text) {
  return (text.match(PLACEHOLDER) ?? []).sort();
}

// Reads a gettext .mo catalogue into a map from message id to translation.
export function readMo(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const magic = view.getUint32(0, true);
  const little = magic === 0x950412de;
  if (!little && view.getUint32(0, false) !== 0x950412de) throw new Error('not a gettext catalogue');
  const word = (offset) => view.getUint32(offset, little);
  const count = word(8);
  const originals = word(12);
  const translations = word(16);
  const decoder = new TextDecoder('utf-8');
  const text = (table, i) => {
    const length = word(table + i * 8);
    const offset = word(table + i * 8 + 4);
    return decoder.decode(bytes.subarray(offset, offset + length));
  };
  const catalogue = new Map();
  for (let i = 0; i < count; i++) {
    const id = text(originals, i);
    if (id) catalogue.set(id, text(translations, i).split('\0')[0]);
  }
  return catalogue;
}

// The iso-codes record of each code: the message ids its translations are filed under.
function isoEntries() {
  const entries = new Map();
  const current = JSON.parse(readFileSync(join(ISO_JSON, 'iso_3166-1.json'), 'utf8'))['3166-1'];
  for (const entry of current) entries.set(entry.alpha_2, { domain: 'iso_3166-1', ids: [entry.common_name, entry.name] });
  const former = JSON.parse(readFileSync(join(ISO_JSON, 'iso_3166-3.json'), 'utf8'))['3166-3'];
  for (const entry of former) {
    const code = entry.alpha_4.slice(0, 2);
    if (!entries.has(code)) entries.set(code, { domain: 'iso_3166-3', ids: [entry.name] });
  }
  return entries;
}

function isoCountryNames(language, codes, entries) {
  const catalogues = {};
  const catalogue = (domain) =>
    (catalogues[domain] ??= readMo(readFileSync(join(LOCALE_DIR, language, 'LC_MESSAGES', `${domain}.mo`))));
  const names = {};
  for (const code of codes) {
    const entry = entries.get(code);
    if (!entry) continue;
    const ids = entry.ids.filter(Boolean);
    const id = ids.find((candidate) => catalogue(entry.domain).has(candidate));
    if (id) names[code] = catalogue(entry.domain).get(id);
  }
  return names;
}

// Reads the sources: { EN: {key: text}, DE: {...}, ... } with country names and messages joined.
export function readSources() {
  const countries = JSON.parse(readFileSync(join(root, 'i18n', 'countries.json'), 'utf8'));
  const messages = (code) => JSON.parse(readFileSync(join(root, 'i18n', 'messages', `${code}.json`), 'utf8'));
  const english = countries.english;
  const codes = Object.keys(english);
  const tables = { EN: {} };
  for (const code of codes) tables.EN[english[code]] = countries.englishValues[code] ?? english[code];
  Object.assign(tables.EN, messages('EN'));
  const entries = isoEntries();
  for (const [table, language] of Object.entries(TABLE_LANGUAGES)) {
    const names = { ...isoCountryNames(language, codes, entries), ...(countries.local[table] ?? {}) };
    tables[table] = {};
    for (const code of codes) if (names[code]) tables[table][english[code]] = names[code];
    Object.assign(tables[table], messages(table));
  }
  return tables;
}

// Every problem of the tables against the English one, as lines; empty when they are sound.
export function checkTables(tables) {
  const problems = [];
  const english = tables.EN ?? {};
  const keys = Object.keys(english);
  for (const [code, table] of Object.entries(tables)) {
    for (const key of keys) {
      const value = table[key];
      if (typeof value !== 'string' || value === '') {
        problems.push(`${code}: missing key ${JSON.stringify(key)}`);
        continue;
      }
      const wanted = placeholders(key).join(' ');
      const found = placeholders(value).join(' ');
      if (wanted !== found) {
        problems.push(`${code}: ${JSON.stringify(key)} has placeholders [${found}] instead of [${wanted}]`);
      }
    }
    for (const key of Object.keys(table)) {
      if (!(key in english)) problems.push(`${code}: key ${JSON.stringify(key)} is not an English key`);
    }
  }
  return problems;
}

// Writes each table with its keys sorted, so the output is the same from run to run.
export function writeTables(tables, folder) {
  mkdirSync(folder, { recursive: true });
  for (const [code, table] of Object.entries(tables)) {
    const sorted = Object.fromEntries(Object.keys(table).sort().map((key) => [key, table[key]]));
    writeFileSync(join(folder, `${code}.json`), `${JSON.stringify(sorted, null, 1)}\n`);
  }
}

function main(args) {
  const folders = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--out' && args[i + 1]) folders.push(args[++i]);
    else throw new Error(`unknown argument ${args[i]}`);
  }
  if (folders.length === 0) folders.push(join(root, 'generated', 'lang'));
  const tables = readSources();
  const problems = checkTables(tables);
  if (problems.length) {
    for (const problem of problems) console.error(`translations: ${problem}`);
    process.exit(1);
  }
  for (const folder of folders) writeTables(tables, folder);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main(process.argv.slice(2));
