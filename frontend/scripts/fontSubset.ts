// Cutting a font down to given characters at build time with fontTools' pyftsubset (Debian's
// "fonttools"; WOFF2 needs "python3-brotli"), and reading back which characters a font file has.
import { execFileSync } from 'node:child_process';

// Writes `source` (font `fontNumber` of a collection) with exactly these code points, and the
// glyph every font has first, as WOFF2.
export function subsetFont(source: string, codePoints: Iterable<number>, outFile: string, fontNumber = 0): void {
  const unicodes = [...codePoints].map((point) => `U+${point.toString(16).toUpperCase()}`).join(',');
  execFileSync('pyftsubset', [source, `--font-number=${fontNumber}`, `--unicodes=${unicodes}`, '--flavor=woff2', `--output-file=${outFile}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
}

// The code points a font file maps to glyphs, read back with fontTools' ttx.
export function fontCodePoints(file: string): Set<number> {
  const cmap = execFileSync('ttx', ['-q', '-t', 'cmap', '-o', '-', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return new Set([...cmap.matchAll(/<map code="0x([0-9a-f]+)"/g)].map((match) => Number.parseInt(match[1], 16)));
}
