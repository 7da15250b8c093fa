// Screen frames, flex and alignment helpers, the spacing helpers, sizes, and the dashboard's layout.
import { spacing } from './scales';
import { theme, themedStyles } from './theme';

const column = { display: 'flex', flexDirection: 'column' as const };

export const layout = themedStyles(() => ({
  screen: { ...column, flex: 1, height: '100%', boxSizing: 'border-box' as const },
  container: { ...column, flex: 1, padding: theme.layout.containerPadding, paddingBottom: 80, boxSizing: 'border-box' as const },
  containerCompact: { ...column, padding: spacing.sm, boxSizing: 'border-box' as const },
  containerCentered: { ...column, flex: 1, alignItems: 'center', justifyContent: 'center' },
  maxWidth: { width: '100%', maxWidth: theme.layout.maxWidth, margin: '0 auto' },
  // A screen's scrolling area below the header and above the tab bar.
  scroll: { height: '100%', overflowY: 'auto' as const, boxSizing: 'border-box' as const },
}));

export const flex = themedStyles(() => ({
  row: { display: 'flex', flexDirection: 'row' as const },
  column,
  one: { flex: 1, minWidth: 0 },
  wrap: { flexWrap: 'wrap' as const },
  noShrink: { flexShrink: 0 },
}));

export const align = themedStyles(() => ({
  center: { display: 'flex', alignItems: 'center', justifyContent: 'center' },
  centerRow: { display: 'flex', flexDirection: 'row' as const, alignItems: 'center' },
  centerColumn: { ...column, alignItems: 'center' },
  start: { alignItems: 'flex-start' },
  end: { alignItems: 'flex-end' },
  between: { justifyContent: 'space-between' },
  textCenter: { textAlign: 'center' as const },
}));

// p0-p5 and m0-m5 walk the spacing scale (0, 4, 8, 12, 16, 20); py/px and my/mx are its middle.
const steps = [0, spacing.xs, spacing.sm, spacing.md, spacing.lg, spacing.xl];
const scaled = (prefix: 'p' | 'm', property: 'padding' | 'margin') =>
  Object.fromEntries(steps.map((value, i) => [`${prefix}${i}`, { [property]: value }]));

export const spacingStyles = themedStyles(() => ({
  ...scaled('p', 'padding'),
  ...scaled('m', 'margin'),
  py: { paddingTop: spacing.md, paddingBottom: spacing.md },
  px: { paddingLeft: spacing.lg, paddingRight: spacing.lg },
  my: { marginTop: spacing.md, marginBottom: spacing.md },
  mx: { marginLeft: spacing.lg, marginRight: spacing.lg },
}));

export const size = themedStyles(() => ({
  fullWidth: { width: '100%' },
  fullHeight: { height: '100%' },
  full: { width: '100%', height: '100%' },
  half: { width: '50%' },
}));

export const dashboardLayout = themedStyles(() => ({
  // The upper half: its column starts at 48 % of the half and may reach over the lower one.
  upperHalf: { flex: 1, position: 'relative' as const, zIndex: 1 },
  // The lower half: the button centred in the room left above the tab bar; when there is too
  // little room, it keeps to the bottom and reaches up under the upper half instead of down under
  // the tab bar (the reversed column with auto margins).
  lowerHalf: { flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column-reverse' as const, alignItems: 'center', boxSizing: 'border-box' as const },
  lowerContent: { margin: 'auto 0' },
  column: {
    position: 'absolute' as const,
    top: '48%',
    left: 0,
    right: 0,
    margin: '0 auto',
    padding: '0 20px',
    maxWidth: theme.layout.maxWidth,
    boxSizing: 'border-box' as const,
    ...column,
    alignItems: 'center',
  },
  statusBox: { height: 100, marginBottom: 12, width: '100%', ...column, alignItems: 'center', justifyContent: 'center', textAlign: 'center' as const },
  statisticsRow: { display: 'flex', width: '90%', marginTop: 16 },
  statisticsLeft: { flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center', borderRight: `1px solid ${theme.colors.separator}` },
  statisticsRight: { flex: 1, display: 'flex', alignItems: 'center', justifyContent: 'center' },
  statisticsValue: { marginLeft: 20 },
}));
