// The server list's glass cards, location rows, divider and selection circle, the info cards, and
// the extra style a row takes from its state (active, hovered, connecting, open, last).
import type { CSSProperties } from 'react';

import { alpha } from './colorHelpers';
import { fontFamily } from './scales';
import { theme, themedStyles } from './theme';

const glass = () => {
  const surface = theme.colors.surface;
  return {
    backgroundColor: surface.glass,
    border: `1px solid ${surface.glassBorder}`,
    borderBottomColor: surface.glassBorderBottom,
    backdropFilter: 'blur(20px) saturate(180%)',
    WebkitBackdropFilter: 'blur(20px) saturate(180%)',
  };
};

export const cardStyles = themedStyles(() => ({
  card: { ...glass(), borderRadius: 20, marginBottom: 12, overflow: 'hidden', boxSizing: 'border-box' as const },
  row: { display: 'flex', alignItems: 'center', gap: 12, padding: 16, cursor: 'pointer', boxSizing: 'border-box' as const },
  icon: { width: 50, height: 32, borderRadius: 4, objectFit: 'cover' as const, flexShrink: 0 },
  iconLarge: { width: 64, height: 64, borderRadius: 12, objectFit: 'cover' as const, flexShrink: 0 },
  iconBox: { width: 56, height: 40, borderRadius: 8, display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 },
  textColumn: { flex: 1, minWidth: 0 },
  title: { fontFamily: fontFamily(500), fontSize: 16, color: theme.colors.text.primary, overflowWrap: 'anywhere' as const },
  detail: { fontFamily: fontFamily(300), fontSize: 12, color: theme.colors.text.secondary },
  // The end slot keeps the circle or chevron at the card's right edge, whatever the text's width.
  end: { marginLeft: 'auto', width: 24, display: 'flex', justifyContent: 'center', flexShrink: 0 },
  subRow: {
    display: 'flex',
    alignItems: 'center',
    minHeight: 54,
    boxSizing: 'border-box' as const,
    padding: '8px 16px 8px 84px',
    borderBottom: `1px solid ${theme.colors.separatorSubtle}`,
    borderLeft: '1px solid transparent',
    borderRight: '1px solid transparent',
    cursor: 'pointer',
    fontFamily: fontFamily(400),
    fontSize: 13,
    color: theme.colors.text.secondary,
  },
  groupTitle: { fontFamily: fontFamily(600), fontSize: 13, letterSpacing: 0.8, textTransform: 'uppercase' as const, color: theme.colors.text.secondary },
  groupDescription: { fontFamily: fontFamily(300), fontSize: 12, lineHeight: '16px', marginTop: 6, color: alpha(theme.colors.text.secondary, 0.8) },
  groupHeading: { margin: '18px 4px 10px' },
}));

export const cardVariants = themedStyles(() => ({
  solid: { backgroundColor: theme.colors.surface.cardSolid },
  subtle: { backgroundColor: theme.colors.surface.cardSubtle },
  accent: { borderColor: alpha(theme.colors.accent, 0.3), backgroundColor: alpha(theme.colors.accent, 0.1) },
}));

export const multiLocationDivider = themedStyles(() => ({
  divider: { height: 1, margin: '0 16px', backgroundColor: theme.colors.separator },
}));

export const circleStyles = themedStyles(() => ({
  circle: { width: 24, height: 24, borderRadius: 12, border: '2px solid', boxSizing: 'border-box' as const, display: 'flex', alignItems: 'center', justifyContent: 'center' },
  dot: { width: 10, height: 10, borderRadius: 5 },
  idle: theme.colors.text.secondary,
  hover: theme.colors.accent,
  active: theme.colors.success,
}));

// The dashboard's cards that name the server (or invite the user to pick one).
export const infoCardStyles = themedStyles(() => {
  const c = theme.colors;
  return {
    card: { width: '90%', borderRadius: 16, boxShadow: `0 6px 20px ${theme.isDark ? '#000' : 'rgba(100, 80, 160, 0.22)'}` },
    cardHover: { background: alpha(c.background.secondary, 0.9) },
    inner: { padding: 16, display: 'flex', alignItems: 'center', cursor: 'pointer' },
    press: { display: 'flex', alignItems: 'center', width: '100%' },
    badgeSlot: { width: 44, height: 44, display: 'flex', alignItems: 'center', justifyContent: 'center', flexShrink: 0 },
    badge: { width: 36, height: 36, borderRadius: 10, background: alpha(c.accent, 0.12), display: 'flex', alignItems: 'center', justifyContent: 'center' },
    flag: { width: 50, height: 32, borderRadius: 4, objectFit: 'cover' as const, flexShrink: 0 },
    text: { flex: 1, minWidth: 0, paddingLeft: 8 },
    serverText: { flex: 1, minWidth: 0, padding: '0 8px 0 12px', display: 'flex', flexDirection: 'column' as const, gap: 4 },
    title: { fontFamily: fontFamily(400), fontSize: 16, color: c.text.primary },
    serverTitle: { fontFamily: fontFamily(500), fontSize: 16, color: c.text.primary },
    detail: { fontFamily: fontFamily(300), fontSize: 12, color: c.text.secondary },
    serverDetail: { fontFamily: fontFamily(400), fontSize: 12, color: c.text.secondary },
    end: { width: 30, flexShrink: 0 },
    serverEnd: { width: 32, flexShrink: 0 },
  };
});

export interface ServerRowState {
  isActive?: boolean;
  isHover?: boolean;
  isConnecting?: boolean;
  isMultiLocation?: boolean;
  isOpen?: boolean;
}

// A server card's extra style: the connected card is drawn in the accent; an open multi-location
// card leaves the fill to its connected location.
export function getServerRowState({ isActive, isHover, isConnecting, isMultiLocation, isOpen }: ServerRowState): CSSProperties {
  const accent = theme.colors.accent;
  if (isActive) {
    const fill = isMultiLocation && isOpen ? {} : { backgroundColor: alpha(accent, 0.1) };
    return { borderColor: alpha(accent, 0.3), ...fill, ...(isHover ? { backgroundColor: alpha(accent, 0.15) } : {}) };
  }
  if (isHover && !isConnecting) return { backgroundColor: alpha(theme.colors.background.secondary, 0.9) };
  return {};
}

export function getServerIconState({ isHover, isActive }: { isHover?: boolean; isActive?: boolean }): CSSProperties {
  return isHover || isActive ? {} : { backgroundColor: theme.colors.background.secondary };
}

export function getServerSubRowState({ isActive, isHover, isLast }: { isActive?: boolean; isHover?: boolean; isLast?: boolean }): CSSProperties {
  const card = theme.colors.background.card;
  const state: CSSProperties = isActive
    ? { borderColor: theme.colors.accent, backgroundColor: alpha(theme.colors.accent, 0.1) }
    : isHover
      ? { borderColor: alpha(card, 0.5), backgroundColor: alpha(card, 0.3) }
      : {};
  return isLast ? { ...state, borderBottom: 'none', borderBottomLeftRadius: 20, borderBottomRightRadius: 20 } : state;
}
