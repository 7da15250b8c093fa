// Shrinking a text to fit: the largest scale, from 1 down to a floor in steps, at which the text
// fits its box. Below the floor the text is not made smaller.

export const FIT_STEP = 0.02;

// `fits(scale)` lays the text out at `scale` and says whether it fits. Returns the scale to draw at:
// the largest that fits, else the floor.
export function fitScale(fits: (scale: number) => boolean, minScale: number): number {
  const steps = Math.round((1 - minScale) / FIT_STEP);
  for (let i = 0; i <= steps; i++) {
    const scale = Math.max(minScale, Math.round((1 - i * FIT_STEP) * 1000) / 1000);
    if (fits(scale)) return scale;
  }
  return minScale;
}

// Whether a laid-out text box shows all of its text in at most `maxLines` lines of `lineHeight`.
export function fitsBox(box: { scrollHeight: number; scrollWidth: number; clientWidth: number }, maxLines: number, lineHeight: number): boolean {
  return box.scrollHeight <= maxLines * lineHeight + 1 && box.scrollWidth <= box.clientWidth + 1;
}
