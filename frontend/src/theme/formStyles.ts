// Message boxes, links, helper texts and square icon buttons.
import { alpha } from './colorHelpers';
import { fontFamily } from './scales';
import { theme, themedStyles } from './theme';

const messageBox = (colour: string) => ({
  border: `1px solid ${colour}`,
  backgroundColor: alpha(colour, 0.1),
  padding: 15,
  borderRadius: 8,
  color: theme.colors.text.primary,
  fontFamily: fontFamily(400),
  fontSize: 14,
});

export const formStyles = themedStyles(() => ({
  error: messageBox(theme.colors.error),
  success: messageBox(theme.colors.success),
  info: messageBox(theme.colors.info),
}));

export const linkStyles = themedStyles(() => ({
  link: { color: theme.colors.accent, cursor: 'pointer', textDecoration: 'none' },
  subtle: { color: theme.colors.text.secondary, cursor: 'pointer' },
}));

export const helperStyles = themedStyles(() => ({
  subtitle: { fontFamily: fontFamily(300), fontSize: 14, lineHeight: '20px', color: theme.colors.text.secondary, textAlign: 'center' as const, margin: 0 },
  required: { color: theme.colors.error, marginLeft: 2 },
  hint: { fontFamily: fontFamily(300), fontSize: 12, color: theme.colors.text.muted },
}));

export const iconButtonStyles = themedStyles(() => ({
  button: {
    width: 40,
    height: 40,
    boxSizing: 'border-box' as const,
    borderRadius: 12,
    border: `1px solid ${theme.colors.separator}`,
    backgroundColor: theme.colors.surface.hover,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    cursor: 'pointer',
    flexShrink: 0,
  },
}));
