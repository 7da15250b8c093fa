// The gradient button's tables and the per-screen tables; each follows a theme switch.
import { alpha } from './colorHelpers';
import { layout } from './layoutStyles';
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

export const aboutStyles = themedStyles(() => ({
  brand: { fontFamily: fontFamily(500), color: theme.colors.accent, fontSize: 24, textAlign: 'center' as const, margin: '16px 0 8px' },
  info: { fontFamily: fontFamily(400), color: theme.colors.text.secondary, fontSize: 14, textAlign: 'center' as const, margin: '4px 0' },
  rights: { fontFamily: fontFamily(400), color: '#82828B', fontSize: 14, textAlign: 'center' as const, margin: '4px 0' },
}));

// The window chrome shared by every screen. The header and the tab bar float over the screen's
// scrolling content, so their backing is opaque: whatever scrolls beneath them never shows through
// the title or the tabs, whether or not the web view draws the backdrop blur.
export const commonStyles = themedStyles(() => ({
  glassBar: { backgroundColor: theme.colors.background.primary },
  headerTitle: { fontFamily: fontFamily(500), fontSize: 18, lineHeight: '22px', letterSpacing: 0.6, whiteSpace: 'nowrap' as const },
}));

export const speedtestColors = themedStyles(() => {
  const c = theme.colors;
  return { download: c.accentPurple, upload: c.accentRed, ping: c.accentBlue, gold: '#FFD700', silver: '#C0C0D2', bronze: '#CD7F32' };
});

export const speedtestStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    column: { maxWidth: 600, margin: '0 auto', display: 'flex', flexDirection: 'column' as const, alignItems: 'center', color: c.text.primary },
    trophy: { alignSelf: 'flex-end', background: 'transparent', border: 'none', cursor: 'pointer' },
    phase: { height: 20, color: c.text.secondary, fontFamily: fontFamily(500) },
    button: { width: 72, height: 72, borderRadius: 36, margin: 16, border: '2px solid rgba(140, 92, 245, 0.3)', background: c.surface.card, cursor: 'pointer' },
    buttonBeating: { borderColor: 'rgba(140, 92, 245, 0.9)' },
    results: { display: 'flex', width: '100%' },
    card: { flex: 1, minWidth: 0, margin: 6, padding: 12, borderRadius: 16, background: c.surface.card, border: `1px solid ${c.separator}`, textAlign: 'center' as const },
    cardLabel: { fontFamily: fontFamily(500), fontSize: 12, overflowWrap: 'anywhere' as const },
    cardValue: { color: c.text.primary, fontFamily: fontFamily(700), fontSize: 22 },
    cardUnit: { color: c.text.secondary, fontSize: 11 },
  };
});

export const leaderboardStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    box: { maxWidth: 560, width: '90%' },
    header: { display: 'flex', alignItems: 'center', gap: 10 },
    title: { fontSize: 18, fontFamily: fontFamily(600) },
    subtitle: { fontSize: 12, color: c.text.secondary },
    empty: { textAlign: 'center' as const, padding: 30, color: c.text.secondary },
    table: { width: '100%', borderCollapse: 'collapse' as const, marginTop: 12 },
    headRow: { color: c.text.secondary, textAlign: 'left' as const },
    row: { borderTop: `1px solid ${c.separatorSubtle}` },
    cell: { padding: '6px 4px', fontSize: 12 },
    detail: { color: c.text.secondary, fontSize: 11 },
  };
});

export const accountStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    scroll: { ...layout.scroll, padding: '82px 20px 70px' },
    column: { margin: '0 auto', display: 'flex', flexDirection: 'column' as const, alignItems: 'center' },
    avatarHolder: { width: 140, height: 140, boxSizing: 'border-box' as const, padding: 20, borderRadius: 70, background: c.border.primary, boxShadow: '0 2px 6px rgba(0,0,0,0.25)' },
    avatar: { width: 100, height: 100, borderRadius: 50, display: 'block' },
    avatarPlaceholder: c.text.secondary,
    userName: { fontFamily: fontFamily(400), color: c.text.primary, fontSize: 20, marginTop: 12, textAlign: 'center' as const },
    email: { fontSize: 12, fontFamily: fontFamily(300), color: c.text.secondary },
    card: { width: '100%', boxSizing: 'border-box' as const, marginTop: 30, padding: 20, borderRadius: 24, background: c.background.secondary, color: c.text.primary, fontFamily: fontFamily(400) },
    line: { display: 'flex', gap: 10 },
    devices: { marginTop: 20 },
    device: { display: 'flex', alignItems: 'center', marginTop: 6 },
    // A device's line takes the card's width; only a name longer than that ends in an ellipsis.
    deviceText: { flex: 1, minWidth: 0, whiteSpace: 'pre' as const, overflow: 'hidden', textOverflow: 'ellipsis' },
    // The icons draw in the text colour, so they read on either theme.
    icon: c.text.primary,
    note: { color: c.text.secondary },
  };
});

// The version gate's status screens.
export const unsupportedStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    screen: {
      position: 'absolute' as const,
      inset: 0,
      zIndex: 30,
      display: 'flex',
      flexDirection: 'column' as const,
      alignItems: 'center',
      padding: '25px 24px',
      boxSizing: 'border-box' as const,
      backgroundColor: c.background.primary,
    },
    logo: { width: '100%', height: '100%', objectFit: 'contain' as const, filter: `drop-shadow(4px 4px 9.46px ${c.text.secondary}38)` },
    mark: { position: 'absolute' as const, right: -50, top: -50 },
    title: { fontFamily: fontFamily(500), fontSize: 20, color: c.text.primary, textAlign: 'center' as const, margin: '40px 0 16px' },
    text: { fontFamily: fontFamily(300), fontSize: 16, lineHeight: '24px', color: c.text.secondary, textAlign: 'center' as const, margin: 0, maxWidth: 500 },
  };
});

export const onboardingStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    column: { padding: '82px 24px 70px', display: 'flex', flexDirection: 'column' as const, alignItems: 'center', boxSizing: 'border-box' as const },
    illustration: { marginTop: 20 },
    heading: { fontFamily: fontFamily(400), fontSize: 24, textAlign: 'center' as const, marginTop: 35, marginBottom: 0, color: c.text.primary },
    text: { fontFamily: fontFamily(300), fontSize: 16, lineHeight: '24px', textAlign: 'center' as const, marginTop: 25, marginBottom: 0, color: c.text.secondary, maxWidth: 500 },
    button: { marginTop: 50, width: '100%', maxWidth: 400 },
    exit: { marginTop: 10, fontFamily: fontFamily(500), fontSize: 16, color: c.text.primary, cursor: 'pointer' },
  };
});

export const otpStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    column: { margin: '0 auto', padding: '82px 20px 70px', boxSizing: 'border-box' as const, color: c.text.primary, fontFamily: fontFamily(400), textAlign: 'center' as const },
    title: { marginTop: 10 },
    text: { color: c.text.secondary },
    cells: { display: 'flex', justifyContent: 'center', margin: '24px 0' },
    cell: { height: 60, minWidth: 50, margin: 6, padding: 0, border: `2px solid ${c.border.primary}`, borderRadius: 14, fontSize: 26, fontFamily: fontFamily(600), textAlign: 'center' as const },
    cellFilled: { background: alpha(c.accent, 0.05) },
    resend: { cursor: 'pointer', color: c.accent },
    countdown: { color: c.text.secondary },
    button: { width: '100%' },
  };
});

export const connectDeviceStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    scroll: { ...layout.scroll, padding: '82px 20px 70px' },
    column: { margin: '0 auto', fontFamily: fontFamily(400), color: c.text.primary },
    header: { display: 'flex', alignItems: 'center', gap: 12 },
    subtitle: { color: c.text.secondary },
    card: { borderRadius: 20, margin: '20px 0' },
    cardBody: { padding: 20, cursor: 'pointer' },
    cardHeader: { display: 'flex', alignItems: 'center', gap: 10 },
    code: { textAlign: 'center' as const, fontSize: 36, letterSpacing: 6, fontFamily: fontFamily(600), marginTop: 16 },
    stepsTitle: { fontSize: 18, fontFamily: fontFamily(500) },
    steps: { color: c.text.secondary, lineHeight: '26px', paddingLeft: 20 },
  };
});

// The screen shown while the program downloads an application update, and its progress bar.
export const updateStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    screen: { flex: 1, display: 'flex', flexDirection: 'column' as const, alignItems: 'center', justifyContent: 'center', padding: 24, gap: 16, backgroundColor: c.background.primary },
    title: { fontFamily: fontFamily(500), fontWeight: 500, fontSize: 20, color: c.text.primary, margin: 0, textAlign: 'center' as const },
    text: { fontFamily: fontFamily(300), fontSize: 16, color: c.text.secondary, margin: 0, textAlign: 'center' as const },
    note: { fontFamily: fontFamily(300), fontSize: 14, color: c.text.secondary, margin: 0, textAlign: 'center' as const },
    bar: { width: '100%' },
    track: { height: 30, width: '100%', boxSizing: 'border-box' as const, border: `1px solid ${c.text.secondary}`, borderRadius: 5, padding: 2 },
    fill: { height: '100%', backgroundColor: c.accent, borderRadius: 3 },
    figure: { textAlign: 'right' as const, fontFamily: fontFamily(200), fontSize: 12, lineHeight: '20px', letterSpacing: 0.15, color: c.text.secondary },
  };
});
