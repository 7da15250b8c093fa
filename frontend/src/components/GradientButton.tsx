// The gradient button: its look follows `valid`, hover and press; the press itself is never
// blocked by the look and fires on press-in.
import { useState, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';

import { alpha } from '../theme/colorHelpers';
import { buttonGradientColors, buttonStyles } from '../theme/styles';
import { theme } from '../theme/theme';
import { LinearGradientView } from './LinearGradientView';

export interface ButtonLook {
  enabled: boolean;
  hovered: boolean;
  pressed: boolean;
}

// The face's two colours for a look.
export function faceColors(look: ButtonLook, gradientColors?: readonly string[]): readonly string[] {
  if (gradientColors) return gradientColors;
  if (look.enabled) {
    if (look.pressed) return buttonGradientColors.pressed;
    return look.hovered ? buttonGradientColors.hover : buttonGradientColors.default;
  }
  return look.hovered ? buttonGradientColors.disabledHover : buttonGradientColors.disabled;
}

export function GradientButton({
  title = '',
  onPress,
  valid = false,
  disabled = false,
  style,
  textStyle,
  gradientColors,
  ...rest
}: {
  title?: ReactNode;
  onPress?: () => void;
  valid?: boolean;
  disabled?: boolean;
  style?: CSSProperties;
  textStyle?: CSSProperties;
  gradientColors?: readonly string[];
} & Omit<HTMLAttributes<HTMLDivElement>, 'title' | 'style'>) {
  const [hovered, setHovered] = useState(false);
  const [pressed, setPressed] = useState(false);
  const enabled = valid && !disabled;
  const outer: CSSProperties = { ...buttonStyles.button, ...style };
  if (enabled) outer.boxShadow = `0 4px 12px ${alpha(theme.colors.accent, 0.3)}`;
  else if (hovered) {
    outer.border = `1px solid ${theme.colors.border.primary}`;
    outer.backgroundColor = alpha(theme.colors.interactive.hover, 0.3);
  }
  const face: CSSProperties = {
    ...buttonStyles.gradient,
    ...(enabled ? { borderColor: 'transparent' } : { backgroundColor: 'transparent' }),
    transform: hovered && enabled ? 'scale(1.01)' : undefined,
  };
  return (
    <div
      role="button"
      tabIndex={0}
      {...rest}
      style={outer}
      onPointerDown={() => {
        setPressed(true);
        onPress?.();
      }}
      onPointerUp={() => setPressed(false)}
      onPointerLeave={() => {
        setPressed(false);
        setHovered(false);
      }}
      onPointerEnter={() => setHovered(true)}
      onFocus={() => setHovered(true)}
      onBlur={() => setHovered(false)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') onPress?.();
      }}
    >
      <LinearGradientView colors={faceColors({ enabled, hovered, pressed }, gradientColors)} degree={90} style={face}>
        <span style={{ ...buttonStyles.text, color: enabled ? '#ffffff' : theme.colors.text.primary, ...textStyle }}>{title}</span>
      </LinearGradientView>
    </div>
  );
}
