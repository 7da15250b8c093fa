// The icon font the front end ships: the Material Design Icons font of the npm package cut down to
// the glyphs the front end draws (fontSubset.ts), and each drawn name's code point, read from the
// package's style sheet.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { subsetFont } from './fontSubset';

const PACKAGE = new URL('../node_modules/@mdi/font/', import.meta.url);
const FULL_ICON_FONT = fileURLToPath(new URL('fonts/materialdesignicons-webfont.ttf', PACKAGE));

// The code point of each name; a name the package does not have is an error.
export function iconCodePoints(names: readonly string[]): Map<string, number> {
  const css = readFileSync(new URL('css/materialdesignicons.css', PACKAGE), 'utf8');
  const points = new Map<string, number>();
  for (const name of names) {
    const match = new RegExp(`\\.mdi-${name}::before \\{\\s*content: "\\\\([0-9A-F]+)"`).exec(css);
    if (!match) throw new Error(`unknown icon ${name}`);
    points.set(name, Number.parseInt(match[1], 16));
  }
  return points;
}

// Writes the font with exactly these code points (and the glyph every font has first) as WOFF2.
export function subsetIconFont(codePoints: Iterable<number>, outFile: string): void {
  subsetFont(FULL_ICON_FONT, codePoints, outFile);
}
