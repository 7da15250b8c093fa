// The soft glow around a round box, as box-shadow "0 0 <blur> <colour>" draws it, painted once
// into a canvas centred on the box instead of blurred again at every paint of the window.
import { useLayoutEffect, useRef } from 'react';

import { paintRingGlow, ringGlowSide } from './glowSprites';

export function RingGlow({ diameter, blur, colour }: { diameter: number; blur: number; colour: string }) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const side = ringGlowSide(diameter, blur);
  useLayoutEffect(() => {
    const element = canvas.current;
    const ratio = window.devicePixelRatio || 1;
    if (!element) return;
    element.width = Math.ceil(side * ratio);
    element.height = Math.ceil(side * ratio);
    const context = element.getContext('2d');
    if (context) paintRingGlow(context, diameter, blur, colour, ratio);
  }, [diameter, blur, colour, side]);
  return (
    <canvas
      ref={canvas}
      aria-hidden
      style={{ position: 'absolute', width: side, height: side, left: '50%', top: '50%', transform: 'translate(-50%, -50%)', pointerEvents: 'none' }}
    />
  );
}
