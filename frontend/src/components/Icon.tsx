// An icon of the Material Design Icons font, by name.
import type { CSSProperties } from 'react';
import glyphs from 'virtual:mdi-glyphs';

import { ICON_FAMILY } from '../theme/fonts';
import type { IconName } from '../theme/iconNames';

export type { IconName };

export function Icon({ name, size = 24, color, style }: { name: IconName; size?: number; color?: string; style?: CSSProperties }) {
  return (
    <span
      aria-hidden="true"
      style={{
        fontFamily: ICON_FAMILY,
        fontSize: size,
        lineHeight: `${size}px`,
        width: size,
        height: size,
        color,
        display: 'inline-block',
        textAlign: 'center',
        fontStyle: 'normal',
        flexShrink: 0,
        ...style,
      }}
    >
      {glyphs[name]}
    </span>
  );
}
