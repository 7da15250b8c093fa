// A box painted with a CSS linear gradient.
import type { CSSProperties, ReactNode } from 'react';

export function linearGradient(colors: readonly string[], degree = 90, locations?: readonly number[]): string {
  const stops = colors.map((color, i) => (locations && locations[i] !== undefined ? `${color} ${locations[i] * 100}%` : color));
  return `linear-gradient(${degree}deg, ${stops.join(', ')})`;
}

export function LinearGradientView({
  colors = ['#fa5560', '#4d91ff'],
  degree = 90,
  locations,
  style,
  children,
}: {
  colors?: readonly string[];
  degree?: number;
  locations?: readonly number[];
  style?: CSSProperties;
  children?: ReactNode;
}) {
  return <div style={{ backgroundImage: linearGradient(colors, degree, locations), ...style }}>{children}</div>;
}
