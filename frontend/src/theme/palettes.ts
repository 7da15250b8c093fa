// The brand palettes: the dark one is in force when the page loads, the light one follows the
// same keys (its "white" is the dark text colour, so the same derivation gives dark text).

export interface AlertColors {
  background: string;
  border: string;
  text: string;
}

export interface Palette {
  name: string;
  fontFamily: string;
  primary: string;
  secondary: string;
  tertiary: string;
  accent: string;
  accentPurple: string;
  accentAlt: string;
  accentRed: string;
  error: string;
  accentBlue: string;
  info: string;
  accentGreen: string;
  success: string;
  accentYellow: string;
  warning: string;
  accentGold: string;
  accentSilver: string;
  textPrimary: string;
  white?: string;
  textSecondary: string;
  gray?: string;
  borderPrimary: string;
  grayDark?: string;
  grayLight?: string;
  borderAccent: string;
  borderSecondary: string;
  black?: string;
  tableHover: string;
  gradient: { colors: string[]; angle: number };
  gradientStart: string;
  gradientEnd: string;
  gradientHoverStart: string;
  gradientHoverEnd: string;
  alert?: { warning: AlertColors; error: AlertColors; info: AlertColors; success: AlertColors };
}

const shared = {
  name: 'HalvaneVPN',
  fontFamily: 'Space Grotesk',
  accent: '#b14bf4',
  accentPurple: '#b14bf4',
  accentAlt: '#fa5560',
  accentRed: '#fa5560',
  error: '#fa5560',
  accentBlue: '#4d91ff',
  info: '#4d91ff',
  accentGreen: '#35d4a2',
  success: '#35d4a2',
  accentYellow: '#f6b05d',
  warning: '#f6b05d',
  accentGold: '#d6a21e',
  accentSilver: '#a1a1ac',
  borderAccent: 'rgb(114, 88, 242)',
  black: '#000000',
  gradient: { colors: ['#fa5560', '#b14bf4', '#4d91ff'], angle: 81.02 },
  gradientStart: '#fa5560',
  gradientEnd: '#4d91ff',
  gradientHoverStart: '#b14bf4',
  gradientHoverEnd: '#4d91ff',
};

export const darkAlerts = {
  warning: { background: '#2d2313', border: '#f6b05d', text: '#ffdca3' },
  error: { background: '#2a1619', border: '#fa5560', text: '#ff9aa4' },
  info: { background: '#131b2a', border: '#4d91ff', text: '#9cb9ff' },
  success: { background: '#0f2218', border: '#35d4a2', text: '#7ef6c6' },
};

export const halvaneBrand: Palette = {
  ...shared,
  primary: '#06080d',
  secondary: '#181920',
  tertiary: '#1c212a',
  textPrimary: '#fff',
  white: '#fff',
  textSecondary: '#bdc3d5',
  gray: '#bdc3d5',
  borderPrimary: '#282c42',
  grayDark: '#282c42',
  grayLight: '#1c212a',
  borderSecondary: '#786d8b',
  tableHover: '#23242d',
  alert: darkAlerts,
};

export const halvaneBrandLight: Palette = {
  ...shared,
  primary: '#e6e4ee',
  secondary: '#f2f1f8',
  tertiary: '#dcdaeb',
  textPrimary: '#1a1d2e',
  white: '#1a1d2e',
  textSecondary: '#6c7086',
  gray: '#6c7086',
  borderPrimary: '#d5d3e2',
  grayDark: '#dbd9e6',
  grayLight: '#e8e6f0',
  borderSecondary: '#9194a5',
  tableHover: '#f0f1f5',
  alert: {
    warning: { background: '#fef9ee', border: '#f6b05d', text: '#8a5a12' },
    error: { background: '#fef1f2', border: '#fa5560', text: '#8c1a22' },
    info: { background: '#eef4ff', border: '#4d91ff', text: '#1a4080' },
    success: { background: '#eefaf4', border: '#35d4a2', text: '#0e5c3e' },
  },
};

export const activeBrand = halvaneBrand;

export type FlatPalette = Omit<Palette, 'white' | 'gray' | 'grayLight' | 'grayDark' | 'black'> & {
  white: string;
  gray: string;
  grayLight: string;
  grayDark: string;
  black: string;
};

// A palette with its fallbacks filled in.
export function flattenPalette(palette: Palette): FlatPalette {
  return {
    ...palette,
    white: palette.white ?? palette.textPrimary ?? '#FFFFFF',
    gray: palette.gray ?? palette.textSecondary ?? '#A1A1AC',
    grayLight: palette.grayLight ?? palette.tertiary ?? '#3A3A4D',
    grayDark: palette.grayDark ?? palette.borderPrimary ?? '#4A4A61',
    black: palette.black ?? '#000000',
  };
}

export const brandColors = flattenPalette(halvaneBrand);
