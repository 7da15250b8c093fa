// The font files among the front end's assets: Space Grotesk in five weights (its Latin and
// extended Latin subsets), the Material Design Icons font (only the glyphs the front end draws) and
// the language picker's font (only the characters of the language names), loaded without holding
// up the start.
import light from '@fontsource/space-grotesk/files/space-grotesk-latin-300-normal.woff2?url';
import lightExt from '@fontsource/space-grotesk/files/space-grotesk-latin-ext-300-normal.woff2?url';
import regular from '@fontsource/space-grotesk/files/space-grotesk-latin-400-normal.woff2?url';
import regularExt from '@fontsource/space-grotesk/files/space-grotesk-latin-ext-400-normal.woff2?url';
import medium from '@fontsource/space-grotesk/files/space-grotesk-latin-500-normal.woff2?url';
import mediumExt from '@fontsource/space-grotesk/files/space-grotesk-latin-ext-500-normal.woff2?url';
import semiBold from '@fontsource/space-grotesk/files/space-grotesk-latin-600-normal.woff2?url';
import semiBoldExt from '@fontsource/space-grotesk/files/space-grotesk-latin-ext-600-normal.woff2?url';
import bold from '@fontsource/space-grotesk/files/space-grotesk-latin-700-normal.woff2?url';
import boldExt from '@fontsource/space-grotesk/files/space-grotesk-latin-ext-700-normal.woff2?url';
import languageNames from 'virtual:language-font';
import icons from 'virtual:mdi-font';

import { languageNameCodePoints } from '../i18n/locales';
import { getFont } from './scales';

const LATIN =
  'U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD';
const LATIN_EXT =
  'U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF';

export const TEXT_FACES: readonly { family: string; files: [string, string] }[] = [
  { family: 'SpaceGrotesk-Light', files: [light, lightExt] },
  { family: 'SpaceGrotesk-Regular', files: [regular, regularExt] },
  { family: 'SpaceGrotesk-Medium', files: [medium, mediumExt] },
  { family: 'SpaceGrotesk-SemiBold', files: [semiBold, semiBoldExt] },
  { family: 'SpaceGrotesk-Bold', files: [bold, boldExt] },
];

export const ICON_FAMILY = 'MaterialDesignIcons';

// The family of the language names' letters that Space Grotesk has not (Chinese, Cyrillic, Greek).
export const LANGUAGE_NAMES_FAMILY = 'HalvaneLanguageNames';

// The language names' font stack: a name's Latin letters in Space Grotesk, the rest in the
// picker's own font.
export const LANGUAGE_NAMES_STACK = `${getFont(400)}, ${LANGUAGE_NAMES_FAMILY}, system-ui, sans-serif`;

const LANGUAGE_NAMES_RANGE = languageNameCodePoints()
  .map((point) => `U+${point.toString(16).toUpperCase()}`)
  .join(',');

function addFace(family: string, url: string, unicodeRange?: string): void {
  const face = new FontFace(family, `url(${url}) format("woff2")`, unicodeRange ? { unicodeRange, display: 'swap' } : { display: 'block' });
  document.fonts.add(face);
  face.load().catch(() => {});
}

// Starts loading every face; a face that fails to load is ignored, the page keeps its fallback.
export function loadFonts(): void {
  try {
    for (const { family, files } of TEXT_FACES) {
      addFace(family, files[0], LATIN);
      addFace(family, files[1], LATIN_EXT);
    }
  } catch (error) {
    console.error('Error loading fonts:', error);
  }
  try {
    addFace(LANGUAGE_NAMES_FAMILY, languageNames, LANGUAGE_NAMES_RANGE);
  } catch (error) {
    console.error('Error loading fonts:', error);
  }
  try {
    addFace(ICON_FAMILY, icons);
  } catch (error) {
    console.error('Error loading icon fonts:', error);
  }
}
