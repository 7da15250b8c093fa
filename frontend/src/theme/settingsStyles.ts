// The Settings screen: its column, section cards, rows, switches and dropdown trigger.
import { alpha } from './colorHelpers';
import { fontFamily } from './scales';
import { theme, themedStyles } from './theme';

// The tab bar floats over the lowest 72 px of a screen; a screen's end stays clear of it.
export const TAB_BAR_CLEARANCE = 72;

export const settingsStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    scroll: { height: '100%', overflowY: 'auto' as const, boxSizing: 'border-box' as const, padding: `76px 16px ${50 + TAB_BAR_CLEARANCE}px` },
    column: { maxWidth: '100%', margin: '0 auto' },
    section: { borderRadius: 20, marginBottom: 20 },
    sectionHeader: { display: 'flex', alignItems: 'center', gap: 8, padding: '12px 16px', borderBottom: `1px solid ${c.separatorSubtle}` },
    sectionTitle: { textTransform: 'uppercase' as const, fontSize: 13, fontFamily: fontFamily(600), color: c.text.secondary, letterSpacing: 0.8 },
    row: { padding: '14px 16px', borderBottom: `1px solid ${c.separatorSubtle}` },
    rowLast: { borderBottom: 'none' },
    rowLine: { display: 'flex', alignItems: 'center', gap: 8 },
    iconBox: { width: 36, height: 36, borderRadius: 10, display: 'flex', alignItems: 'center', justifyContent: 'center', marginRight: 4, flexShrink: 0 },
    title: { flex: 1, minWidth: 0, fontSize: 15, fontFamily: fontFamily(500), color: c.text.primary },
    description: { fontSize: 12, lineHeight: '16px', marginLeft: 48, marginTop: 6, fontFamily: fontFamily(300), color: c.text.secondary },
    switchTrack: { width: 46, height: 26, borderRadius: 13, border: 'none', padding: 3, cursor: 'pointer', display: 'flex', flexShrink: 0, transition: 'background-color 0.15s' },
    switchThumb: { width: 20, height: 20, borderRadius: 10 },
    // An "Off" switch is outlined, track and thumb, so that it shows on the dark glass.
    switchTrackOff: { boxShadow: `inset 0 0 0 1.5px ${switchColors.outlineOff}` },
    switchThumbOff: { boxShadow: `inset 0 0 0 1.5px ${switchColors.outlineOff}` },
  };
});

export const switchColors = themedStyles(() => {
  const { accent, text } = theme.colors;
  return {
    trackOff: theme.isDark ? alpha(text.muted, 0.3) : 'rgba(140, 130, 170, 0.3)',
    trackOn: alpha(accent, 0.4),
    thumbOn: accent,
    thumbOff: theme.isDark ? text.muted : '#a8abbe',
    // The dark fills above hardly differ from the dark background: an outline carries the shape.
    outlineOff: theme.isDark ? alpha(text.secondary, 0.55) : 'transparent',
  };
});

export const dropdownStyle = themedStyles(() => ({
  trigger: {
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'flex-end',
    gap: 2,
    minHeight: 32,
    boxSizing: 'border-box' as const,
    padding: '8px 12px',
    borderRadius: 8,
    border: `1px solid ${theme.colors.surface.glassBorder}`,
    backgroundColor: theme.colors.surface.glassButton,
    cursor: 'pointer',
    maxWidth: '100%',
  },
}));
