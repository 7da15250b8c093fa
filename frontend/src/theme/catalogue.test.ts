import { describe, expect, it } from 'vitest';

import { accountStyles, commonStyles, speedtestColors, updateStyles } from './styles';
import { cardStyles, circleStyles, getServerIconState, getServerRowState, getServerSubRowState } from './cardStyles';
import { settingsStyles, switchColors } from './settingsStyles';
import { parseColor } from './colorHelpers';
import { applyTheme, theme } from './theme';
import { typography } from './typography';

describe('the style catalogue follows a theme switch', () => {
  const reads: [string, () => unknown, unknown, unknown][] = [
    ['h1 text', () => typography.h1.color, '#fff', '#1a1d2e'],
    ['label text', () => typography.label.color, '#bdc3d5', '#6c7086'],
    ['switch track off', () => switchColors.trackOff, 'rgba(40, 44, 66, 0.3)', 'rgba(140, 130, 170, 0.3)'],
    ['switch track on', () => switchColors.trackOn, 'rgba(177, 75, 244, 0.4)', 'rgba(177, 75, 244, 0.4)'],
    ['switch thumb on', () => switchColors.thumbOn, '#b14bf4', '#b14bf4'],
    ['switch thumb off', () => switchColors.thumbOff, '#282c42', '#a8abbe'],
    ['switch outline off', () => switchColors.outlineOff, 'rgba(189, 195, 213, 0.55)', 'transparent'],
    ['settings row title', () => settingsStyles.title.color, '#fff', '#1a1d2e'],
    ['My Account device icons', () => accountStyles.icon, '#fff', '#1a1d2e'],
    ['header and tab bar backing', () => commonStyles.glassBar.backgroundColor, '#06080d', '#e6e4ee'],
    ['server card glass', () => cardStyles.card.backgroundColor, 'rgba(30, 30, 45, 0.35)', 'rgba(235, 232, 245, 0.7)'],
    ['update screen', () => [updateStyles.screen.backgroundColor, updateStyles.title.color, updateStyles.fill.backgroundColor], ['#06080d', '#fff', '#b14bf4'], ['#e6e4ee', '#1a1d2e', '#b14bf4']],
    ['speed test colours', () => [speedtestColors.download, speedtestColors.upload, speedtestColors.ping], ['#b14bf4', '#fa5560', '#4d91ff'], ['#b14bf4', '#fa5560', '#4d91ff']],
  ];

  it('every table gives the dark values, then the light ones once the theme is light', () => {
    applyTheme('dark');
    const dark = reads.map(([name, read]) => [name, read()]);
    applyTheme('light');
    const light = reads.map(([name, read]) => [name, read()]);
    applyTheme('dark');
    expect(dark).toEqual(reads.map(([name, , value]) => [name, value]));
    expect(light).toEqual(reads.map(([name, , , value]) => [name, value]));
  });
});

describe('typography roles', () => {
  it.each([
    ['h1', 32, '39px', 0.25, 'SpaceGrotesk-Regular'],
    ['h2', 20, '20px', 0.1, 'SpaceGrotesk-Medium'],
    ['label', 12, '15px', 0.4, 'SpaceGrotesk-Light'],
    ['caption', 11, undefined, undefined, 'SpaceGrotesk-Light'],
    ['serverName', 14, undefined, 0.4, 'SpaceGrotesk-Medium'],
    ['sectionTitle', 20, '20px', 0.1, 'SpaceGrotesk-Medium'],
    ['sectionDescription', 14, '20px', 0.1, 'SpaceGrotesk-Light'],
  ] as const)('%s: %s px, line %s, spacing %s, %s', (role, size, lineHeight, spacing, family) => {
    const style = typography[role] as { fontSize: number; lineHeight?: string; letterSpacing?: number; fontFamily: string };
    expect([style.fontSize, style.lineHeight, style.letterSpacing, style.fontFamily.split(',')[0]]).toEqual([size, lineHeight, spacing, family]);
  });
});

describe('server list states', () => {
  const accent = (opacity: number) => `rgba(177, 75, 244, ${opacity})`;
  it.each([
    ['the connected card', { isActive: true }, { borderColor: accent(0.3), backgroundColor: accent(0.1) }],
    ['the connected card, hovered', { isActive: true, isHover: true }, { borderColor: accent(0.3), backgroundColor: accent(0.15) }],
    ['an open multi-location card holding the connection', { isActive: true, isMultiLocation: true, isOpen: true }, { borderColor: accent(0.3) }],
    ['a closed multi-location card holding the connection', { isActive: true, isMultiLocation: true }, { borderColor: accent(0.3), backgroundColor: accent(0.1) }],
    ['another card, hovered', { isHover: true }, { backgroundColor: 'rgba(24, 25, 32, 0.9)' }],
    ['another card, hovered while connecting', { isHover: true, isConnecting: true }, {}],
    ['another card', {}, {}],
  ])('%s', (_name, state, style) => {
    expect(getServerRowState(state)).toEqual(style);
  });

  it.each([
    ['the connected location', { isActive: true }, { borderColor: '#b14bf4', backgroundColor: accent(0.1) }],
    ['a hovered location', { isHover: true }, { borderColor: 'rgba(28, 33, 42, 0.5)', backgroundColor: 'rgba(28, 33, 42, 0.3)' }],
    ['the last location', { isLast: true }, { borderBottom: 'none', borderBottomLeftRadius: 20, borderBottomRightRadius: 20 }],
    [
      'the last location, connected',
      { isActive: true, isLast: true },
      { borderColor: '#b14bf4', backgroundColor: accent(0.1), borderBottom: 'none', borderBottomLeftRadius: 20, borderBottomRightRadius: 20 },
    ],
  ])('%s', (_name, state, style) => {
    expect(getServerSubRowState(state)).toEqual(style);
  });

  it('the flag box is filled only while idle; the selection circle is 24 px with a 10 px dot', () => {
    expect([getServerIconState({}), getServerIconState({ isHover: true }), getServerIconState({ isActive: true })]).toEqual([{ backgroundColor: '#181920' }, {}, {}]);
    expect([circleStyles.circle.width, circleStyles.circle.height, circleStyles.dot.width]).toEqual([24, 24, 10]);
  });
});

// WCAG's contrast ratio of a colour laid over an opaque ground, against that ground.
function contrastOver(color: string, ground: string): number {
  const top = parseColor(color);
  const base = parseColor(ground);
  const mix = (key: 'r' | 'g' | 'b') => top[key] * top.a + base[key] * (1 - top.a);
  const luminance = (r: number, g: number, b: number) => {
    const linear = (v: number) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const a = luminance(mix('r'), mix('g'), mix('b')) + 0.05;
  const b = luminance(base.r, base.g, base.b) + 0.05;
  return Math.max(a, b) / Math.min(a, b);
}

describe('an "Off" switch in the dark theme', () => {
  // Track and thumb once drew only in fills that hardly differ from the dark background.
  it('is outlined in a colour that stands out from the background', () => {
    applyTheme('dark');
    const ground = theme.colors.background.primary;
    expect(contrastOver(switchColors.trackOff, ground)).toBeLessThan(1.5);
    expect(contrastOver(switchColors.outlineOff, ground)).toBeGreaterThanOrEqual(3);
  });
});
