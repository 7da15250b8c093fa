// Colour arithmetic over hex, rgb and rgba texts.

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

// Reads "#rgb", "#rrggbb", "#rrggbbaa", "rgb(r, g, b)" or "rgba(r, g, b, a)"; black when unreadable.
export function parseColor(color: string): Rgba {
  const text = color.trim();
  const hexMatch = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(text);
  if (hexMatch) {
    let digits = hexMatch[1];
    if (digits.length === 3) digits = [...digits].map((digit) => digit + digit).join('');
    const channel = (i: number) => Number.parseInt(digits.slice(i, i + 2), 16);
    return { r: channel(0), g: channel(2), b: channel(4), a: digits.length === 8 ? channel(6) / 255 : 1 };
  }
  const rgbMatch = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(text);
  if (rgbMatch) {
    const [, r, g, b, a] = rgbMatch;
    return { r: Number(r), g: Number(g), b: Number(b), a: a === undefined ? 1 : Number(a) };
  }
  return { r: 0, g: 0, b: 0, a: 1 };
}

const clampByte = (value: number) => Math.max(0, Math.min(255, Math.round(value)));

export function alpha(color: string, opacity: number): string {
  const { r, g, b } = parseColor(color);
  return `rgba(${r}, ${g}, ${b}, ${opacity})`;
}

export function rgb(color: string): string {
  const { r, g, b } = parseColor(color);
  return `rgb(${r}, ${g}, ${b})`;
}

export function hex(color: string): string {
  const { r, g, b } = parseColor(color);
  return `#${[r, g, b].map((channel) => clampByte(channel).toString(16).padStart(2, '0')).join('')}`;
}

function toHsl({ r, g, b }: Rgba): [number, number, number] {
  const [rn, gn, bn] = [r / 255, g / 255, b / 255];
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h = max === rn ? (gn - bn) / d + (gn < bn ? 6 : 0) : max === gn ? (bn - rn) / d + 2 : (rn - gn) / d + 4;
  h /= 6;
  return [h, s, l];
}

function fromHsl(h: number, s: number, l: number): [number, number, number] {
  if (s === 0) return [l * 255, l * 255, l * 255];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const hue = (t: number) => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [hue(h + 1 / 3) * 255, hue(h) * 255, hue(h - 1 / 3) * 255];
}

// The colour with its HSL lightness multiplied by `factor` (kept within 0..1).
function scaleLightness(color: string, factor: number): [number, number, number] {
  const [h, s, l] = toHsl(parseColor(color));
  return fromHsl(h, s, Math.max(0, Math.min(1, l * factor))).map(clampByte) as [number, number, number];
}

const hexOf = ([r, g, b]: number[]) => `#${[r, g, b].map((channel) => channel.toString(16).padStart(2, '0')).join('')}`;
const rgbOf = ([r, g, b]: number[]) => `rgb(${r}, ${g}, ${b})`;

export const lighten = (color: string, ratio: number) => hexOf(scaleLightness(color, 1 + ratio));
export const darken = (color: string, ratio: number) => hexOf(scaleLightness(color, 1 - ratio));
export const lightenRgba = (color: string, ratio: number) => rgbOf(scaleLightness(color, 1 + ratio));
export const darkenRgba = (color: string, ratio: number) => rgbOf(scaleLightness(color, 1 - ratio));

export const colorHelpers = { rgb, lighten, lightenRgba, darken, darkenRgba, alpha, hex };
