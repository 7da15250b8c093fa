// The animated star field behind every screen. Its particles and shooting stars are drawn on one
// canvas from sprites made once, in the shared steps of the page's frame loop (about eleven a
// second, none while the page is hidden), instead of animating an element per particle, which made
// the engine paint the whole window at its full frame rate.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { getPlatform, isDesktopHost } from '../bridge/host';
import { alpha } from '../theme/colorHelpers';
import { theme } from '../theme/theme';
import { frameLoop } from './frameLoop';
import { sprites } from './glowSprites';
import { gridLines, makeParticles, makeShootingStars } from './starfield';
import { createStarfieldPainter } from './starfieldPainter';

// The window size, taken 200 ms after its last change.
function useSettledWindowSize(): { width: number; height: number } {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onResize = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => setSize({ width: window.innerWidth, height: window.innerHeight }), 200);
    };
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      if (timer) clearTimeout(timer);
    };
  }, []);
  return size;
}

export function StarfieldBackground({
  children,
  showParticles = true,
  showGrid = false,
  background = 'true',
}: {
  children?: ReactNode;
  showParticles?: boolean;
  showGrid?: boolean;
  background?: string;
}) {
  const transparent = background === 'false';
  const { width, height } = useSettledWindowSize();
  const particles = useMemo(() => (transparent || !showParticles ? [] : makeParticles(width, height)), [transparent, showParticles, width, height]);
  const stars = useMemo(() => (transparent || !showParticles ? [] : makeShootingStars(width, height)), [transparent, showParticles, width, height]);
  const grid = useMemo(() => gridLines(width, height), [width, height]);
  const dark = theme.isDark;
  const inHost = isDesktopHost();
  const backgroundColor = transparent
    ? 'transparent'
    : inHost && getPlatform() === 'win32'
      ? dark
        ? 'rgba(18, 18, 26, 0.85)'
        : 'rgba(245, 244, 250, 0.88)'
      : theme.colors.background.primary;
  const particleColor = dark ? theme.colors.text.secondary : 'rgba(100, 85, 150, 0.7)';
  const starColor = dark ? alpha(theme.colors.text.secondary, 0.6) : 'rgba(100, 85, 150, 0.6)';
  const lineColor = alpha(theme.colors.border.primary, 0.3);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const animated = particles.length > 0 || stars.length > 0;

  useEffect(() => {
    const element = canvas.current;
    const context = element?.getContext('2d');
    if (!element || !context || !animated) return;
    const ratio = window.devicePixelRatio || 1;
    element.width = Math.round(width * ratio);
    element.height = Math.round(height * ratio);
    const scene = { width, height, ratio, particles, stars, particleColour: particleColor, starColour: starColor };
    return frameLoop().add(createStarfieldPainter(context, scene, sprites()));
  }, [animated, particles, stars, particleColor, starColor, width, height]);

  return (
    <div
      data-starfield={transparent ? 'transparent' : 'filled'}
      style={{
        position: 'relative',
        flex: 1,
        width: '100%',
        height: '100%',
        overflow: 'hidden',
        backgroundColor,
        borderRadius: inHost ? 12 : undefined,
      }}
    >
      {!transparent && showGrid && (
        <div style={{ position: 'absolute', inset: 0, pointerEvents: 'none' }}>
          {grid.vertical.map((x) => (
            <div key={`v${x}`} style={{ position: 'absolute', left: x, top: 0, bottom: 0, width: 1, background: lineColor }} />
          ))}
          {grid.horizontal.map((y) => (
            <div key={`h${y}`} style={{ position: 'absolute', top: y, left: 0, right: 0, height: 1, background: lineColor }} />
          ))}
        </div>
      )}
      {animated && <canvas ref={canvas} style={{ position: 'absolute', left: 0, top: 0, width, height, pointerEvents: 'none' }} />}
      <div style={{ position: 'relative', display: 'flex', flexDirection: 'column', width: '100%', height: '100%' }}>{children}</div>
    </div>
  );
}
