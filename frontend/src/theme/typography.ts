// The text roles every screen writes with: family by weight, size, line height, letter spacing and
// colour. Colours follow the theme. The weight lives in the family (each Space Grotesk face is a
// family of its own), so no role sets a CSS weight that would make the page fake a bolder face.
import { fontFamily, fontSizes, fontWeights, letterSpacing, lineHeights } from './scales';
import { theme, themedStyles } from './theme';

interface RoleSpec {
  weight: number;
  size: number;
  lineHeight?: number;
  spacing?: number;
  secondary?: boolean;
  // The face when it differs from the role's nominal weight.
  family?: number;
}

function role({ weight, size, lineHeight, spacing, secondary, family }: RoleSpec) {
  return {
    fontFamily: fontFamily(family ?? weight),
    fontSize: size,
    ...(lineHeight === undefined ? {} : { lineHeight: `${lineHeight}px` }),
    ...(spacing === undefined ? {} : { letterSpacing: spacing }),
    color: secondary ? theme.colors.text.secondary : theme.colors.text.primary,
  };
}

const w = fontWeights;
const s = fontSizes;
const l = lineHeights;
const ls = letterSpacing;

export const typography = themedStyles(() => ({
  h1: role({ weight: w.regular, size: s.xxxl, lineHeight: l.xl, spacing: ls.wide }),
  h2: role({ weight: w.medium, size: s.xl, lineHeight: l.md, spacing: ls.tight }),
  h3: role({ weight: w.medium, size: s.lg, lineHeight: l.lg, spacing: ls.wide }),
  body: role({ weight: w.regular, size: s.lg, lineHeight: l.lg, spacing: ls.normal }),
  bodySmall: role({ weight: w.light, size: s.base, spacing: ls.wider }),
  label: role({ weight: w.light, size: s.md, lineHeight: l.sm, spacing: ls.wider, secondary: true }),
  labelSmall: role({ weight: w.light, size: s.xs, secondary: true }),
  caption: role({ weight: w.thin, size: s.sm }),
  button: { ...role({ weight: w.medium, size: s.lg, lineHeight: l.lg, spacing: ls.wide }), textAlign: 'center' as const },
  cardHeader: role({ weight: w.light, size: s.md, spacing: ls.wider, secondary: true }),
  cardBody: role({ weight: w.regular, size: s.lg, spacing: ls.normal }),
  serverName: role({ weight: w.medium, size: s.base, spacing: ls.wider }),
  serverDetail: role({ weight: w.thin, size: s.sm }),
  serverSubDetail: role({ weight: w.light, size: s.base, secondary: true }),
  sectionTitle: {
    ...role({ weight: w.regular, family: w.medium, size: s.xl, lineHeight: l.md, spacing: ls.tight }),
    width: '100%',
    textAlign: 'left' as const,
  },
  // The light family: the face asked for at 200 is the light one.
  sectionDescription: {
    ...role({ weight: w.regular, family: w.extraLight, size: s.base, lineHeight: l.md, spacing: ls.tight, secondary: true }),
    width: '100%',
    textAlign: 'left' as const,
  },
}));
