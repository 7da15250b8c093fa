// The theme: palettes, derived colours, scales and fonts, the style tables' mechanism, the page
// sheets, the style catalogue, and the flag and country-name tables.
export * from './colorHelpers';
export * from './palettes';
export * from './scales';
export { theme, applyTheme, getEffectiveScheme, themedStyles, bumpStyleVersion, getStyleVersion } from './theme';
export type { ThemeColors } from './colors';
export { injectHostStyles } from './hostStyles';
export { injectLiquidGlassEffects, liquidGlassClasses, getLiquidGlassStyle } from './glass';
export { loadFonts, ICON_FAMILY } from './fonts';
export { countryFlags, flagFor, getCountryNames, COUNTRY_KEYS } from './countries';
export { addStyleSheet } from './styleSheet';
export { typography } from './typography';
export * from './layoutStyles';
export * from './cardStyles';
export * from './formStyles';
export * from './settingsStyles';
export * from './settingIcons';
export * from './uiStyles';
export * from './styles';
export { images } from './images';
