// The font of the language picker's names: WenQuanYi Micro Hei (Debian's "fonts-wqy-microhei"),
// which has the Chinese, Cyrillic and Greek letters that Space Grotesk lacks, cut down to the
// characters of the names (fontSubset.ts), so every name shows whatever fonts the machine has.
import { languageNameCodePoints } from '../src/i18n/locales';
import { subsetFont } from './fontSubset';

export const FULL_LANGUAGE_FONT = '/usr/share/fonts/truetype/wqy/wqy-microhei.ttc';

// Writes the font with exactly the characters of the language names as WOFF2.
export function subsetLanguageFont(outFile: string): void {
  subsetFont(FULL_LANGUAGE_FONT, languageNameCodePoints(), outFile);
}
