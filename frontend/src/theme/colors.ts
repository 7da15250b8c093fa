// The colours every screen draws with, derived from a palette for the dark or the light look.
import { alpha } from './colorHelpers';
import { darkAlerts, type FlatPalette } from './palettes';

function copyAlerts(alerts: typeof darkAlerts): typeof darkAlerts {
  return { warning: { ...alerts.warning }, error: { ...alerts.error }, info: { ...alerts.info }, success: { ...alerts.success } };
}

export function deriveColors(p: FlatPalette, dark: boolean) {
  const accentArr = [p.accentPurple, p.accentBlue, p.accentRed, p.accentGreen, p.accentYellow, p.accentGold, p.accentSilver];
  return {
    ...p,
    background: { primary: p.primary, secondary: p.secondary, tertiary: p.tertiary, card: p.grayLight },
    text: {
      primary: p.white,
      secondary: dark ? p.gray : p.textSecondary,
      tertiary: p.tertiary,
      muted: dark ? p.grayDark : '#9194a5',
      inverse: dark ? p.primary : '#ffffff',
    },
    border: { primary: p.grayDark, secondary: p.gray, light: alpha(p.gray, 0.3) },
    interactive: {
      default: p.secondary,
      hover: dark ? alpha(p.grayLight, 0.6) : 'rgba(160, 145, 210, 0.12)',
      active: alpha(p.accent, 0.1),
      activeHover: alpha(p.accent, 0.2),
      focus: p.accent,
    },
    accent: p.accent,
    accentAlt: p.accentAlt,
    success: p.success,
    warning: p.warning,
    error: p.error,
    info: p.info,
    gradient: p.gradient,
    // A copy: the theme's alert group is overwritten in place at every switch, and must never
    // write into a palette's own table.
    alert: copyAlerts(p.alert ?? darkAlerts),
    accentArr,
    surface: dark
      ? {
          card: 'rgba(30, 30, 40, 0.5)',
          cardSolid: 'rgba(30, 30, 40, 0.7)',
          cardSubtle: 'rgba(30, 30, 40, 0.6)',
          overlay: 'rgb(20, 20, 30)',
          hover: 'rgba(255, 255, 255, 0.08)',
          buttonBg: 'rgba(30, 30, 40, 0.7)',
          glassButton: 'rgba(255, 255, 255, 0.03)',
          glass: 'rgba(30, 30, 45, 0.35)',
          glassStrong: 'rgba(30, 30, 45, 0.5)',
          glassBorder: 'rgba(255, 255, 255, 0.12)',
          glassBorderBottom: 'rgba(255, 255, 255, 0.05)',
          glassHighlight: 'rgba(255, 255, 255, 0.06)',
          glassInnerBorder: 'rgba(255, 255, 255, 0.05)',
        }
      : {
          card: 'rgba(255, 255, 255, 0.18)',
          cardSolid: 'rgba(255, 255, 255, 0.25)',
          cardSubtle: 'rgba(255, 255, 255, 0.12)',
          overlay: 'rgb(245, 244, 250)',
          hover: 'rgba(160, 145, 210, 0.07)',
          buttonBg: 'rgba(160, 145, 210, 0.05)',
          glassButton: 'rgba(160, 145, 210, 0.03)',
          glass: 'rgba(235, 232, 245, 0.7)',
          glassStrong: 'rgba(235, 232, 245, 0.78)',
          glassBorder: 'rgba(160, 145, 210, 0.15)',
          glassBorderBottom: 'rgba(160, 145, 210, 0.22)',
          glassHighlight: 'rgba(255, 255, 255, 0.4)',
          glassInnerBorder: 'rgba(255, 255, 255, 0.3)',
        },
    separator: dark ? 'rgba(255, 255, 255, 0.1)' : 'rgba(160, 145, 210, 0.12)',
    separatorStrong: dark ? 'rgba(255, 255, 255, 0.15)' : 'rgba(160, 145, 210, 0.18)',
    separatorSubtle: dark ? 'rgba(255, 255, 255, 0.05)' : 'rgba(160, 145, 210, 0.08)',
  };
}

export type ThemeColors = ReturnType<typeof deriveColors>;
