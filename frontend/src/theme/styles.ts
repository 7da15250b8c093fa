// Style tables shared by the shell's components; each follows a theme switch.
import { alpha } from './colorHelpers';
import { fontFamily } from './scales';
import { theme, themedStyles } from './theme';

export const buttonStyles = themedStyles(() => ({
  button: { borderRadius: 14, margin: '15px 0', cursor: 'pointer', transition: 'transform 0.15s' },
  gradient: {
    borderRadius: 14,
    padding: '16px 24px',
    border: `1px solid ${theme.colors.separator}`,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    boxSizing: 'border-box' as const,
  },
  text: {
    fontFamily: fontFamily(600),
    fontSize: 16,
    letterSpacing: 0.3,
    color: '#ffffff',
    textAlign: 'center' as const,
  },
}));

export const buttonGradientColors = themedStyles(() => {
  const accents = theme.colors.accentArr;
  return {
    default: [accents[0], accents[2]],
    hover: [accents[1], accents[2]],
    pressed: [accents[0], accents[1]],
    disabled: ['transparent', 'transparent'],
    disabledHover: [theme.colors.border.primary, theme.colors.border.primary],
  };
});

export const textStyles = themedStyles(() => ({
  heading: { fontFamily: fontFamily(400), fontSize: 24, color: theme.colors.text.primary, textAlign: 'center' as const, margin: 0 },
  paragraph: {
    fontFamily: fontFamily(300),
    fontSize: 16,
    lineHeight: '24px',
    color: theme.colors.text.secondary,
    textAlign: 'center' as const,
    margin: 0,
  },
  title: { fontFamily: fontFamily(500), fontSize: 20, color: theme.colors.text.primary, textAlign: 'center' as const, margin: 0 },
}));

export const aboutStyles = themedStyles(() => ({
  brand: { fontFamily: fontFamily(500), color: theme.colors.accent, fontSize: 24, textAlign: 'center' as const, margin: '16px 0 8px' },
  info: { fontFamily: fontFamily(400), color: theme.colors.text.secondary, fontSize: 14, textAlign: 'center' as const, margin: '4px 0' },
  rights: { fontFamily: fontFamily(400), color: '#82828B', fontSize: 14, textAlign: 'center' as const, margin: '4px 0' },
}));

export const selectorStyles = themedStyles(() => ({
  row: {
    display: 'flex',
    flexDirection: 'row' as const,
    borderRadius: 16,
    border: `1px solid ${theme.colors.surface.glassBorder}`,
    marginBottom: 25,
    boxShadow: '0 6px 20px rgba(0, 0, 0, 0.2)',
    overflow: 'hidden',
  },
  cell: {
    flex: 1,
    padding: 14,
    textAlign: 'center' as const,
    cursor: 'pointer',
    fontFamily: fontFamily(500),
    fontSize: 14,
    color: theme.colors.text.primary,
  },
  selected: { color: theme.colors.accent, backgroundColor: theme.colors.interactive.hover },
  hovered: { backgroundColor: alpha(theme.colors.interactive.hover, 0.3) },
}));

export const speedtestColors = {
  download: '#b14bf4',
  upload: '#fa5560',
  ping: '#4d91ff',
  gold: '#FFD700',
  silver: '#C0C0D2',
  bronze: '#CD7F32',
};
