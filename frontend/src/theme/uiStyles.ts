// The general UI tables: display headings and paragraphs, text inputs, the dropdown list, pop-up
// boxes and segmented group buttons.
import { alpha } from './colorHelpers';
import { fontFamily } from './scales';
import { theme, themedStyles } from './theme';

// The layer under a modal list or pop-up: black at 70 % over the window, its box centred.
const overlay = (zIndex: number) => ({
  position: 'fixed' as const,
  inset: 0,
  zIndex,
  background: 'rgba(0, 0, 0, 0.7)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
});

export const typographyStyles = themedStyles(() => {
  const text = theme.colors.text;
  return {
    h1: { fontFamily: fontFamily(700), fontSize: 50, letterSpacing: -0.5, color: text.primary, margin: 0 },
    h2: { fontFamily: fontFamily(600), fontSize: 32, color: text.primary, margin: 0 },
    h3: { fontFamily: fontFamily(600), fontSize: 24, color: text.primary, margin: 0 },
    paragraph: { fontFamily: fontFamily(300), fontSize: 16, lineHeight: '24px', color: text.secondary, margin: 0 },
  };
});

export const inputWrapperStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    input: {
      borderRadius: 12,
      padding: 20,
      boxSizing: 'border-box' as const,
      border: `1px solid ${c.border.primary}`,
      backgroundColor: c.background.secondary,
      color: c.text.primary,
      fontFamily: fontFamily(400),
      fontSize: 16,
      outline: 'none',
    },
    focused: { borderColor: c.accent },
    error: { borderColor: c.error },
  };
});

export const dropdownStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    overlay: overlay(100),
    panel: {
      width: '85%',
      maxHeight: '80%',
      display: 'flex',
      flexDirection: 'column' as const,
      backgroundColor: c.surface.overlay,
      borderRadius: 20,
      border: `1px solid ${c.separatorStrong}`,
      boxShadow: '0 12px 40px rgba(0, 0, 0, 0.45)',
      overflow: 'hidden',
    },
    title: { padding: 16, textAlign: 'center' as const, fontFamily: fontFamily(600), fontSize: 16, color: c.text.primary, background: c.surface.card },
    list: { overflowY: 'auto' as const },
    option: {
      position: 'relative' as const,
      height: 50,
      padding: '0 16px',
      display: 'flex',
      alignItems: 'center',
      borderBottom: `1px solid ${c.separator}`,
      fontSize: 16,
      color: c.text.primary,
      cursor: 'pointer',
    },
    optionSelected: { backgroundColor: alpha(c.accent, 0.15) },
    check: { position: 'absolute' as const, right: 16, top: 14 },
    close: { padding: 14, textAlign: 'center' as const, fontFamily: fontFamily(600), fontSize: 16, color: c.text.secondary, background: c.surface.card, cursor: 'pointer' },
  };
});

export const popupStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    overlay: overlay(50),
    box: {
      width: '85%',
      maxWidth: 400,
      maxHeight: '80%',
      overflowY: 'auto' as const,
      boxSizing: 'border-box' as const,
      borderRadius: 20,
      padding: 24,
      background: c.surface.overlay,
      color: c.text.primary,
      fontFamily: fontFamily(400),
    },
    button: {
      width: '100%',
      marginTop: 12,
      padding: 12,
      border: 'none',
      borderRadius: 12,
      background: c.surface.card,
      color: c.text.secondary,
      fontSize: 16,
      fontFamily: fontFamily(600),
      cursor: 'pointer',
    },
  };
});

export const groupButtonStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    row: {
      display: 'flex',
      flexDirection: 'row' as const,
      borderRadius: 16,
      border: `1px solid ${c.surface.glassBorder}`,
      marginBottom: 25,
      boxShadow: '0 6px 20px rgba(0, 0, 0, 0.2)',
      overflow: 'hidden',
    },
    cell: { flex: 1, padding: 14, textAlign: 'center' as const, cursor: 'pointer', fontFamily: fontFamily(500), fontSize: 14, color: c.text.primary },
    selected: { color: c.accent, backgroundColor: c.interactive.hover },
    hovered: { backgroundColor: alpha(c.interactive.hover, 0.3) },
  };
});

// The first four as one table.
export const uiStyles = themedStyles(() => ({
  typography: typographyStyles,
  inputWrapper: inputWrapperStyles,
  dropdown: dropdownStyles,
  popup: popupStyles,
}));
