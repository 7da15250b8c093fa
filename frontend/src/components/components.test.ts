import { describe, expect, it } from 'vitest';

import { faceColors } from './GradientButton';
import { linearGradient } from './LinearGradientView';
import { fitScale, fitsBox } from './fitText';
import { arcPath, CENTRE, gaugeValue, GAUGE_VIEW, LABEL_RADIUS, litBands, MAX_SPEED, pointAt, shownSpeed, speedColor, speedText, ticks } from './speedGauge';
import { stepBars } from './StepDots';

describe('gradients and buttons', () => {
  it.each([
    [['#fa5560', '#4d91ff'], 90, [0, 1], 'linear-gradient(90deg, #fa5560 0%, #4d91ff 100%)'],
    [['#fa5560', '#4d91ff'], 90, undefined, 'linear-gradient(90deg, #fa5560, #4d91ff)'],
    [['red', 'green', 'blue'], 45, [0, 0.25, 1], 'linear-gradient(45deg, red 0%, green 25%, blue 100%)'],
  ])('%j at %s deg with %j', (colors, degree, locations, css) => {
    expect(linearGradient(colors, degree, locations)).toBe(css);
  });

  it.each([
    [{ enabled: true, hovered: false, pressed: false }, ['#b14bf4', '#fa5560']],
    [{ enabled: true, hovered: true, pressed: false }, ['#4d91ff', '#fa5560']],
    [{ enabled: true, hovered: true, pressed: true }, ['#b14bf4', '#4d91ff']],
    [{ enabled: false, hovered: false, pressed: true }, ['transparent', 'transparent']],
    [{ enabled: false, hovered: true, pressed: false }, ['#282c42', '#282c42']],
  ])('a button looking %j has the face %j', (look, colors) => {
    expect(faceColors(look)).toEqual(colors);
  });

  it('StepDots of two with the second current draws a short bar, then a long accent bar', () => {
    expect(stepBars(2, 1)).toEqual([
      { width: 16, color: 'rgba(189, 195, 213, 0.3)' },
      { width: 32, color: '#b14bf4' },
    ]);
  });
});

describe('speed gauge', () => {
  it.each([
    [0, '#4d91ff', '0.0'],
    [60, '#4d91ff', '60.0'],
    [66, '#b14bf4', '66.0'],
    [131.9, '#b14bf4', '131.9'],
    [150, '#fa5560', '150.0'],
    [300, '#fa5560', '300.0'],
  ])('%s Mbps draws in %s and reads %s', (speed, colour, text) => {
    expect([speedColor(speed), speedText(speed)]).toEqual([colour, text]);
  });

  // The needle once sat at 130 on the labels while the number read 98.3.
  it.each([0, 100, 200])('puts %s Mbps at its label, needle and lit arc alike', (speed) => {
    const label = ticks().find((tick) => tick.label === speed)!;
    const value = gaugeValue(speed);
    expect(180 + 180 * value).toBe(label.angle);
    expect(litBands(value).at(-1)?.to ?? 180).toBe(label.angle);
  });

  it.each([
    ['the speed once the needle is there', 98.3, gaugeValue(98.3), 98.3],
    ['the speed beyond the full scale', 300, 1, 300],
    ['0 with the needle at rest', 0, 0.007, 0],
    ['the needle\'s speed while it falls back', 0, 0.5, 100],
    ['the needle\'s speed while it rises', 150, 0.25, 50],
  ])('reads %s', (_case, speed, value, shown) => {
    expect(shownSpeed(speed, value)).toBeCloseTo(shown, 6);
  });

  it('lights the bands up to the animated value and labels 0, 100 and 200', () => {
    expect(litBands(0.5).map((band) => [band.from, band.to])).toEqual([
      [180, 239.4],
      [239.4, 270],
    ]);
    expect(litBands(1).map((band) => band.to)).toEqual([239.4, 298.8, 360]);
    expect(litBands(0)).toEqual([]);
    expect(ticks().filter((tick) => tick.long).map((tick) => tick.label)).toEqual([0, MAX_SPEED / 2, MAX_SPEED]);
    expect(arcPath(121, 180, 360)).toBe('M 9 150 A 121 121 0 0 1 251 150');
  });

  // A label is 10 px text, at most "200" wide (about 20 px at that size), centred on its point.
  it.each(ticks().filter((tick) => tick.long).map((tick) => [tick.label, tick.angle] as const))('shows the label %s and its tick at %s degrees whole', (label, angle) => {
    const inside = ({ x, y }: { x: number; y: number }, halfWidth: number, halfHeight: number) =>
      x - halfWidth >= GAUGE_VIEW.x && x + halfWidth <= GAUGE_VIEW.x + GAUGE_VIEW.width && y - halfHeight >= GAUGE_VIEW.y && y + halfHeight <= GAUGE_VIEW.y + GAUGE_VIEW.height;
    expect(inside(pointAt(LABEL_RADIUS, angle), String(label).length * 3.5, 6)).toBe(true);
    expect(inside(pointAt(144, angle), 1, 1)).toBe(true);
  });

  it('keeps the drawing frame of 260 x 185 about the centre (130, 150) inside the widened view', () => {
    expect(CENTRE).toEqual({ x: 130, y: 150 });
    expect(GAUGE_VIEW.x <= 0 && GAUGE_VIEW.y <= 0).toBe(true);
    expect(GAUGE_VIEW.x + GAUGE_VIEW.width >= 260 && GAUGE_VIEW.y + GAUGE_VIEW.height >= 185).toBe(true);
  });
});

describe('text that shrinks to fit', () => {
  // A text of `length` characters in a box of `width` characters at full size; a smaller scale
  // fits more characters on a line.
  const lines = (length: number, width: number) => (scale: number) => Math.ceil(length / Math.floor(width / scale));
  it.each([
    ['fits at full size', 50, 30, 2, 1],
    ['shrinks to the largest step that fits two lines', 70, 30, 2, 0.84],
    ['stops at the floor when nothing fits', 200, 30, 2, 0.7],
    ['one line, as the header title', 24, 20, 1, 0.82],
  ])('%s', (_name, length, width, maxLines, scale) => {
    expect(fitScale((candidate) => lines(length, width)(candidate) <= maxLines, 0.7)).toBe(scale);
  });

  it.each([
    ['two lines of 39 px', { scrollHeight: 78, scrollWidth: 360, clientWidth: 360 }, true],
    ['a third line', { scrollHeight: 117, scrollWidth: 360, clientWidth: 360 }, false],
    ['a word wider than the box', { scrollHeight: 39, scrollWidth: 380, clientWidth: 360 }, false],
  ])('a box with %s fits: %s', (_name, box, fits) => {
    expect(fitsBox(box, 2, 39)).toBe(fits);
  });
});
