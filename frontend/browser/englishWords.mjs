// Finds English left on a screen that is shown in another language: a word of the English texts
// (the English table's keys and values, country names and units included) that the language does
// not use itself. Names stay the same in every language (NAMES), so do a few technical terms and
// unit symbols (TERMS), each language keeps a few words that English has too (KEPT: loanwords,
// words spelt alike and the units it writes as English does), addresses are no words, and a test
// adds the texts of its own data (server, city and device names), which the page shows as they are.
//
//   const vocabulary = englishVocabulary(readSources().EN);
//   englishWordsIn(text, 'DE', vocabulary, { data: ['Berlin'] })  // [{ word: 'the', line }] for "… um the app …"

// The translation table of each locale.
export const TABLE_CODES = { de_DE: 'DE', en_US: 'EN', ru_RU: 'RU', fr_FR: 'FR', es_ES: 'ES', tr_TR: 'TR', pl_PL: 'PL', zh_CN: 'ZH', sv_SE: 'SE', it_IT: 'IT', nl_NL: 'NL', el_GR: 'GR' };

// Product, protocol and feature names, and abbreviations every language writes alike.
export const NAMES = ['Halvane', 'OpenVPN', 'WireGuard', 'Shadowsocks', 'VPN', 'DNS', 'LAN', 'UAC', 'OTP', 'ID', 'IP', 'Windows', 'Morvel', 'Kill Switch', 'Smart'];

// Technical terms and unit symbols the languages write as English does.
export const TERMS = ['apk', 'backend', 'beta', 'byte', 'daemon', 'gaming', 'nightly', 'ok', 'streaming', 'kb', 'mb', 'gb', 'tb', 'pb', 'eb', 'zb', 'yb'];

// Per table code, the words of the English texts that the language writes the same.
export const KEPT = {
  DE: ['an', 'app', 'browser', 'code', 'da', 'dashboard', 'desktop', 'download', 'engine', 'in', 'installation', 'internet', 'ms', 'option', 'ping', 'server', 'standard', 'start', 'support', 'system', 'tray', 'tunnel', 'update', 'updates', 'upload', 'version'],
  RU: [],
  FR: ['accessible', 'app', 'cape', 'code', 'configuration', 'date', 'france', 'internet', 'local', 'maintenance', 'mode', 'ms', 'notification', 'on', 'option', 'ping', 'production', 'protection', 'public', 'route', 'scores', 'secret', 'service', 'signal', 'stable', 'standard', 'support', 'test', 'to', 'tunnel', 'tunnels', 'usage', 'version', 'visible'],
  ES: ['app', 'da', 'el', 'error', 'internet', 'local', 'mbps', 'ms', 'no', 'personal', 'ping', 'real', 'test', 'visible'],
  TR: ['internet', 'mbps', 'ms', 'ping', 'test'],
  PL: ['data', 'do', 'ms', 'ping', 'system', 'test', 'to'],
  ZH: ['mbps', 'ms', 'ping'],
  SE: ['all', 'data', 'in', 'internet', 'just', 'ms', 'ping', 'process', 'server', 'signal', 'support', 'system', 'tunnel', 'version', 'via'],
  IT: ['account', 'all', 'app', 'browser', 'dashboard', 'data', 'desktop', 'download', 'email', 'in', 'internet', 'mbps', 'ms', 'no', 'ping', 'privacy', 'provider', 'server', 'social', 'standard', 'test', 'tunnel', 'upload'],
  NL: ['account', 'app', 'browser', 'code', 'contact', 'dashboard', 'desktop', 'download', 'engine', 'in', 'internet', 'is', 'later', 'ms', 'of', 'open', 'ping', 'privacy', 'prompt', 'protocol', 'provider', 'scores', 'server', 'servers', 'service', 'start', 'support', 'tunnel', 'update', 'updates', 'upload', 'via', 'we'],
  GR: ['email', 'mbps', 'ms', 'ping'],
};

const WORD = /[\p{L}\p{M}]+/gu;
const LATIN = /^[a-z]{2,}$/;
// Web addresses, e-mail addresses, host names and version numbers.
const ADDRESS = /\b[a-z]+:\/\/\S+|\S+@\S+|\b[\w-]+(?:\.[\w-]+)+\b(?:\/\S*)?/giu;

// The words of the English texts, lower case.
export function englishVocabulary(englishTable) {
  const words = new Set();
  for (const [key, value] of Object.entries(englishTable)) {
    for (const text of [key, value]) for (const word of text.toLowerCase().match(WORD) ?? []) if (LATIN.test(word)) words.add(word);
  }
  return words;
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The English words in `text` shown in the language of table `code`, in order of appearance and
// each once, with the line that shows it; `data` holds texts of the test's own data, which may
// appear anywhere as they are.
export function englishWordsIn(text, code, vocabulary, { data = [] } = {}) {
  const kept = new Set([...TERMS, ...(KEPT[code] ?? [])]);
  const names = new RegExp(NAMES.map((name) => `(?<![\\p{L}])${escape(name)}(?![\\p{L}])`).join('|'), 'giu');
  const found = [];
  for (const line of text.split('\n')) {
    let rest = line.replace(ADDRESS, ' ');
    for (const shown of data) if (shown) rest = rest.split(shown).join(' ');
    rest = rest.replace(names, ' ');
    for (const word of rest.match(WORD) ?? []) {
      const lower = word.toLowerCase();
      if (LATIN.test(lower) && vocabulary.has(lower) && !kept.has(lower) && !found.some((known) => known.word === word)) found.push({ word, line: line.trim() });
    }
  }
  return found;
}
