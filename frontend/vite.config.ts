// Builds the front end as ONE classic script (an IIFE, no ES modules) that the index page loads
// with a plain deferred script element; styles travel inside the script, fonts and images stay
// files that the page loads at run time.
import { readFileSync } from 'node:fs';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const BUNDLE_PLACEHOLDER = '%BUNDLE%';

// "virtual:mdi-glyphs": the code point of each icon named in src/theme/iconNames.json, read from
// the Material Design Icons package's style sheet, so the script carries only the icons it uses.
function mdiGlyphs(): Plugin {
  const id = 'virtual:mdi-glyphs';
  return {
    name: 'halvane-mdi-glyphs',
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load(resolved) {
      if (resolved !== `\0${id}`) return null;
      const names: string[] = JSON.parse(readFileSync(new URL('./src/theme/iconNames.json', import.meta.url), 'utf8'));
      const css = readFileSync(new URL('./node_modules/@mdi/font/css/materialdesignicons.css', import.meta.url), 'utf8');
      const glyphs: Record<string, string> = {};
      for (const name of names) {
        const match = new RegExp(`\\.mdi-${name}::before \\{\\s*content: "\\\\([0-9A-F]+)"`).exec(css);
        if (!match) this.error(`unknown icon ${name}`);
        glyphs[name] = String.fromCodePoint(Number.parseInt(match[1], 16));
      }
      return `export default ${JSON.stringify(glyphs)};`;
    },
  };
}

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

export default defineConfig({
  define: { 'process.env.NODE_ENV': JSON.stringify('production') },
  plugins: [indexPage(), mdiGlyphs(), buildOverrides()],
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
