declare module 'virtual:mdi-glyphs' {
  const glyphs: Record<import('./theme/iconNames').IconName, string>;
  export default glyphs;
}

declare module 'virtual:mdi-font' {
  const url: string;
  export default url;
}

declare module 'virtual:build-overrides' {
  const overrides: Partial<import('./config/build').BuildConfig>;
  export default overrides;
}

declare module 'virtual:language-font' {
  const url: string;
  export default url;
}
