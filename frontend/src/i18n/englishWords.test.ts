// The check that fails a translated screen showing English, and the tables it guards.
import { readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';

import { englishVocabulary, englishWordsIn, KEPT } from '../../browser/englishWords.mjs';
import { readSources } from '../../scripts/translations.mjs';

const tables = readSources();
const vocabulary = englishVocabulary(tables.EN);

describe('English words on a translated screen', () => {
  it.each([
    ['DE', 'Wir aktualisieren the app jetzt auf die neueste Version', [], ['the']],
    ['DE', 'Verbunden mit Australia', [], ['Australia']],
    ['RU', 'Загрузка 94.1 Mbps, пинг 12 ms', [], ['Mbps', 'ms']],
    ['RU', 'Загрузка 94.1 Мбит/с, пинг 12 мс', [], []],
    ['DE', 'Öffne https://halvane.app/connect in einem Browser, Version 2.0.15', [], []],
    ['ZH', 'Kill Switch, SMART-服务器, WireGuard, 用户 ID: 7', [], []],
    ['RU', 'Open Server\nНастройки', [], ['Open', 'Server']],
    ['RU', 'Open Server\nНастройки', ['Open Server'], []],
  ])('%s "%s" with data %j shows %j', (code, text, data, english) => {
    expect(englishWordsIn(text, code, vocabulary, { data }).map((found) => found.word)).toEqual(english);
  });

  it('names the line that shows each word, once', () => {
    expect(englishWordsIn('Titel\nthe app, the app', 'DE', vocabulary)).toEqual([{ word: 'the', line: 'the app, the app' }]);
  });
});

// Country names come from iso-codes and are names in every language; the messages are ours. A
// placeholder stands for a name, a number or an address, here an address.
describe.each(Object.keys(KEPT))('the %s messages', (code) => {
  const messages: Record<string, string> = JSON.parse(readFileSync(new URL(`../../i18n/messages/${code}.json`, import.meta.url), 'utf8'));

  it('hold no English word the language does not use', () => {
    const english = Object.values(messages).flatMap((text) =>
      englishWordsIn(text.replace(/\{\{\w+\}\}|\[\[\w+\]\]|%[sdif%]/g, 'halvane.app'), code, vocabulary).map(({ word, line }) => `${word}: ${line}`),
    );
    expect(english).toEqual([]);
  });
});
