import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { afterAll, describe, expect, it } from 'vitest';

import { fontCodePoints } from '../../scripts/fontSubset';
import { iconCodePoints, subsetIconFont } from '../../scripts/iconFont';
import { ICON_NAMES } from './iconNames';

// `Icon` takes only the names of ICON_NAMES (its type), so what the code draws is that list.
describe('the icon font the build ships', () => {
  const folder = mkdtempSync(join(tmpdir(), 'halvane-icon-font-'));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  it('holds a glyph for every icon name the code draws, and no other', () => {
    const wanted = [...iconCodePoints(ICON_NAMES).values()];
    const file = join(folder, 'icons.woff2');
    subsetIconFont(wanted, file);
    expect([...fontCodePoints(file)].sort()).toEqual([...new Set(wanted)].sort());
  });

  it('refuses a name the icon set does not have', () => {
    expect(() => iconCodePoints(['home', 'no-such-icon'])).toThrow('unknown icon no-such-icon');
  });
});
