// Spacing, corner radii, shadows and the type scale.

export const spacing = { xxs: 2, xs: 4, sm: 8, md: 12, lg: 16, xl: 20, xxl: 24, xxxl: 32, xxxxl: 40 };

export const borderRadius = { xs: 4, sm: 8, md: 10, lg: 12, xl: 20, full: 9999 };

export const shadows = {
  none: 'none',
  sm: '2px 2px 3.84px rgba(0, 0, 0, 0.25)',
  md: '4px 4px 2.46px rgba(0, 0, 0, 0.32)',
  lg: '2px 4px 5.46px rgba(0, 0, 0, 0.32)',
};

export const fontSizes = { xs: 10, sm: 11, md: 12, base: 14, lg: 16, xl: 20, xxl: 24, xxxl: 32, display: 39 };

export const fontWeights = {
  thin: 100,
  extraLight: 200,
  light: 300,
  regular: 400,
  medium: 500,
  semiBold: 600,
  bold: 700,
  extraBold: 800,
  black: 900,
};

export const lineHeights = { tight: 1.1, normal: 1.4, relaxed: 1.6, xs: 12, sm: 15, md: 20, lg: 21, xl: 39 };

export const letterSpacing = { tight: 0.1, normal: 0.15, wide: 0.25, wider: 0.4 };

// The font family of a weight: the five Space Grotesk faces.
export function getFont(weight: number | string = 400): string {
  const value = Number(weight);
  if (value === 100 || value === 200 || value === 300) return 'SpaceGrotesk-Light';
  if (value === 500) return 'SpaceGrotesk-Medium';
  if (value === 600) return 'SpaceGrotesk-SemiBold';
  if (value === 700 || value === 800 || value === 900) return 'SpaceGrotesk-Bold';
  return 'SpaceGrotesk-Regular';
}

// A family stack: the face, then what the page has for scripts the face does not cover.
export function fontFamily(weight: number | string = 400): string {
  return `${getFont(weight)}, system-ui, sans-serif`;
}
