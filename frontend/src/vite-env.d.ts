declare module 'virtual:mdi-glyphs' {
  const glyphs: Record<string, string>;
  export default glyphs;
}
