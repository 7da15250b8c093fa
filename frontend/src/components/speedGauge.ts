// The speed gauge's geometry: a semicircle from 180 to 360 degrees around (130, 150).
import { speedtestColors } from '../theme/styles';

// The gauge's full scale in Mbps.
export const MAX_SPEED = 200;

export const CENTRE = { x: 130, y: 150 };

// The drawing's 260 x 185 frame widened on three sides, so that the scale's labels (radius 154)
// and long ticks (radius 144) beside it are drawn too.
export const GAUGE_VIEW = { x: -36, y: -16, width: 332, height: 201 };

export const LABEL_RADIUS = 154;

// The three bands in the theme's colours.
export function bands(): { from: number; to: number; color: string }[] {
  return [
    { from: 180, to: 239.4, color: speedtestColors.ping },
    { from: 239.4, to: 298.8, color: speedtestColors.download },
    { from: 298.8, to: 360, color: speedtestColors.upload },
  ];
}

export function speedColor(speed: number): string {
  const f = Math.min(speed / MAX_SPEED, 1);
  if (f < 0.33) return speedtestColors.ping;
  if (f < 0.66) return speedtestColors.download;
  return speedtestColors.upload;
}

// Where a speed sits on the gauge (0..1): on the same linear scale as the labels 0, 100, 200.
export function gaugeValue(speed: number): number {
  return Math.min(Math.max(speed, 0) / MAX_SPEED, 1);
}

// The number the gauge shows: the speed once the needle has reached it (also beyond the full
// scale), and on the needle's way there the speed it points at, so that number, needle and arc
// always agree.
export function shownSpeed(speed: number, value: number): number {
  return Math.abs(value - gaugeValue(speed)) > 0.01 ? Math.max(0, value * MAX_SPEED) : speed;
}

export function speedText(speed: number): string {
  return speed > 0 ? speed.toFixed(1) : '0.0';
}

export function pointAt(radius: number, degrees: number): { x: number; y: number } {
  const radians = (degrees * Math.PI) / 180;
  const round = (value: number) => Math.round(value * 1000) / 1000;
  return { x: round(CENTRE.x + radius * Math.cos(radians)), y: round(CENTRE.y + radius * Math.sin(radians)) };
}

// An SVG arc path of `radius` from one angle to another (clockwise on screen).
export function arcPath(radius: number, from: number, to: number): string {
  const start = pointAt(radius, from);
  const end = pointAt(radius, to);
  const large = to - from > 180 ? 1 : 0;
  return `M ${start.x} ${start.y} A ${radius} ${radius} 0 ${large} 1 ${end.x} ${end.y}`;
}

// The lit part of each band for an animated value (0..1): start to min(end, S), S = 180 + 180 v.
export function litBands(value: number): { from: number; to: number; color: string }[] {
  const sweep = 180 + 180 * Math.max(0, Math.min(1, value));
  return bands().filter((band) => band.from < sweep).map((band) => ({ ...band, to: Math.min(band.to, sweep) }));
}

export function ticks(): { angle: number; long: boolean; label?: number }[] {
  return Array.from({ length: 11 }, (_, i) => {
    const long = i % 5 === 0;
    return { angle: 180 + 18 * i, long, label: long ? Math.round((i / 10) * MAX_SPEED) : undefined };
  });
}
