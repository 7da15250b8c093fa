// The frosted glass surface of the tab bar, the header and cards.
import type { CSSProperties, ReactNode } from 'react';

import { theme } from '../theme/theme';

export function GlassPanel({
  style,
  innerStyle,
  children,
  intensity = 40,
}: {
  style?: CSSProperties;
  innerStyle?: CSSProperties;
  children?: ReactNode;
  intensity?: number;
}) {
  const surface = theme.colors.surface;
  return (
    <div
      style={{
        position: 'relative',
        overflow: 'hidden',
        boxSizing: 'border-box',
        backgroundColor: surface.glass,
        border: `1px solid ${surface.glassBorder}`,
        borderBottomColor: surface.glassBorderBottom,
        backdropFilter: `blur(${intensity}px) saturate(180%)`,
        WebkitBackdropFilter: `blur(${intensity}px) saturate(180%)`,
        ...style,
      }}
    >
      {!theme.isDark && (
        <>
          <div style={{ position: 'absolute', left: 0, right: 0, top: 0, height: 1.5, background: 'rgba(255, 255, 255, 0.7)', pointerEvents: 'none' }} />
          <div style={{ position: 'absolute', left: 0, right: 0, bottom: 0, height: 1, background: 'rgba(160, 145, 210, 0.08)', pointerEvents: 'none' }} />
        </>
      )}
      <div style={{ position: 'relative', height: '100%', ...innerStyle }}>{children}</div>
    </div>
  );
}
