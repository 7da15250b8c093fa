import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, describe, expect, it } from 'vitest';

import { fontCodePoints } from '../../scripts/fontSubset';
import { subsetLanguageFont } from '../../scripts/languageFont';
import { languageNameCodePoints } from '../i18n/locales';

describe('the language picker font the build ships', () => {
  const folder = mkdtempSync(join(tmpdir(), 'halvane-language-font-'));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  it('draws every character of the twelve language names, and no other', () => {
    const file = join(folder, 'names.woff2');
    subsetLanguageFont(file);
    const drawn = [...fontCodePoints(file)].sort((a, b) => a - b);
    expect(drawn).toEqual(languageNameCodePoints());
    for (const character of '简体中文Русский Ελληνικά') if (character !== ' ') expect(drawn).toContain(character.codePointAt(0));
  });
});
