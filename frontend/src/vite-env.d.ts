declare module 'virtual:mdi-glyphs' {
  const glyphs: Record<string, string>;
  export default glyphs;
}

declare module 'virtual:build-overrides' {
  const overrides: Partial<import('./config/build').BuildConfig>;
  export default overrides;
}
