// Builds the front end as ONE classic script (an IIFE, no ES modules) that the index page loads
// with a plain deferred script element; styles travel inside the script, fonts and images stay
// files that the page loads at run time.
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

import { iconCodePoints, subsetIconFont } from './scripts/iconFont';
import { FULL_LANGUAGE_FONT, subsetLanguageFont } from './scripts/languageFont';
import { ICON_NAMES } from './src/theme/iconNames';

const BUNDLE_PLACEHOLDER = '%BUNDLE%';

// "virtual:mdi-glyphs": the character of each icon in ICON_NAMES, so the script carries only the
// icons it uses.
function mdiGlyphs(): Plugin {
  const id = 'virtual:mdi-glyphs';
  return {
    name: 'halvane-mdi-glyphs',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load(resolved) {
      if (resolved !== `\0${id}`) return null;
      const glyphs = Object.fromEntries([...iconCodePoints(ICON_NAMES)].map(([name, point]) => [name, String.fromCodePoint(point)]));
      return `export default ${JSON.stringify(glyphs)};`;
    },
  };
}

// A virtual module whose default export is the address of a font cut down at build time: a build
// writes the cut font with `write` and ships it as assets/<stem>-<hash>.woff2; elsewhere (tests)
// `whole` (the uncut font's module address) stands in.
function cutFont(id: string, stem: string, write: (file: string) => void, whole: string): Plugin {
  let building = false;
  return {
    name: `halvane-${stem}`,
    configResolved: (config) => void (building = config.command === 'build'),
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load(resolved) {
      if (resolved !== `\0${id}`) return null;
      if (!building) return `export { default } from ${JSON.stringify(`${whole}?url`)};`;
      const folder = mkdtempSync(join(tmpdir(), 'halvane-font-'));
      try {
        const file = join(folder, 'font.woff2');
        write(file);
        const source = readFileSync(file);
        const hash = createHash('sha256').update(source).digest('hex').slice(0, 8);
        const fileName = `assets/${stem}-${hash}.woff2`;
        this.emitFile({ type: 'asset', fileName, source });
        return `export default ${JSON.stringify(`/${fileName}`)};`;
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    },
  };
}

// "virtual:mdi-font": the icon font with the glyphs of ICON_NAMES only.
const mdiFont = () =>
  cutFont('virtual:mdi-font', 'materialdesignicons-webfont', (file) => subsetIconFont(iconCodePoints(ICON_NAMES).values(), file), '@mdi/font/fonts/materialdesignicons-webfont.woff2');

// "virtual:language-font": the font of the language picker with the characters of the names only.
const languageFont = () =>
  cutFont('virtual:language-font', 'language-names', subsetLanguageFont, `/@fs${FULL_LANGUAGE_FONT}`);

// "virtual:build-overrides": build settings merged over config/build.ts for a build of its own,
// read from the JSON file named by HALVANE_BUILD_OVERRIDES (nothing when it is unset), so such a
// build needs no file in the source tree.
function buildOverrides(): Plugin {
  const id = 'virtual:build-overrides';
  return {
    name: 'halvane-build-overrides',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load(resolved) {
      if (resolved !== `\0${id}`) return null;
      const file = process.env.HALVANE_BUILD_OVERRIDES;
      if (!file) return 'export default {};';
      this.addWatchFile(file);
      const overrides: unknown = JSON.parse(readFileSync(file, 'utf8'));
      if (typeof overrides !== 'object' || overrides === null || Array.isArray(overrides))
        this.error(`${file} does not hold a JSON object`);
      return `export default ${JSON.stringify(overrides)};`;
    },
  };
}

// Writes index.html beside the bundle, pointing its script element at the bundle's hashed name.
function indexPage(): Plugin {
  return {
    name: 'halvane-index-page',
    apply: 'build',
    generateBundle(_options, bundle) {
      const entries = Object.values(bundle).filter((item) => item.type === 'chunk' && item.isEntry);
      if (entries.length !== 1) this.error(`expected one script bundle, found ${entries.length}`);
      const template = readFileSync(new URL('./index.html', import.meta.url), 'utf8');
      if (!template.includes(BUNDLE_PLACEHOLDER)) this.error('index.html has no bundle placeholder');
      this.emitFile({
        type: 'asset',
        fileName: 'index.html',
        source: template.replace(BUNDLE_PLACEHOLDER, `/${entries[0].fileName}`),
      });
    },
  };
}

// "metadata.json" beside the index page: the bundler's metadata record (format version 0, the
// bundler's name, no per-file metadata), which the program serves as it is.
function bundlerMetadata(): Plugin {
  return {
    name: 'halvane-bundler-metadata',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'metadata.json', source: JSON.stringify({ version: 0, bundler: 'vite', fileMetadata: {} }) });
    },
  };
}

export default defineConfig({
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  plugins: [indexPage(), bundlerMetadata(), mdiGlyphs(), mdiFont(), languageFont(), buildOverrides()],
  build: {
    outDir: 'dist',
    target: 'es2020',
    assetsInlineLimit: 0,
    modulePreload: false,
    cssCodeSplit: false,
    // An application build (not a library build, which would inline every font and image) from
    // the script entry; the index page comes from indexPage() above.
    rollupOptions: {
      input: 'src/main.tsx',
      output: {
        format: 'iife',
        inlineDynamicImports: true,
        entryFileNames: 'static/js/index-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/testing/setup.ts'],
    restoreMocks: true,
    // A test's first import of the data layer transforms its whole module graph, which takes
    // seconds on a loaded 2-core machine.
    testTimeout: 30000,
  },
});
