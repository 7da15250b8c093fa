// The animated star field behind every screen. The engine's own animations move every particle
// and shooting star (transform and opacity only): no script runs per frame and nothing re-renders
// while they run.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { getPlatform, isDesktopHost } from '../bridge/host';
import { alpha } from '../theme/colorHelpers';
import { theme } from '../theme/theme';
import { gridLines, makeParticles, makeShootingStars, particleKeyframes, starKeyframes, TIMELINE_MS } from './starfield';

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
  const particleRefs = useRef<(HTMLDivElement | null)[]>([]);
  const starRefs = useRef<(HTMLDivElement | null)[]>([]);

  useEffect(() => {
    if (particles.length === 0 && stars.length === 0) return;
    const running: Animation[] = [];
    // The engine keeps a cancelled or finished animation alive for as long as it is attached to a
    // timeline; detached, it is freed with its keyframes.
    const letGo = (animation: Animation) => {
      animation.effect = null;
      animation.timeline = null;
    };
    // One shared timeline: every particle's animation starts at the same moment.
    const start = document.timeline.currentTime;
    particles.forEach((particle, i) => {
      const element = particleRefs.current[i];
      if (!element) return;
      const animation = element.animate(particleKeyframes(particle), { duration: TIMELINE_MS, iterations: Infinity });
      if (start !== null) animation.startTime = start;
      running.push(animation);
    });
    // Each star waits its base delay plus up to 5 s, flies once, and starts its next cycle.
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const fly = (star: (typeof stars)[number], element: HTMLDivElement) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        const frames = starKeyframes(star);
        const motion = element.animate(frames.motion, { duration: star.duration });
        const fade = element.animate(frames.fade, { duration: star.duration });
        running.push(motion, fade);
        fade.onfinish = () => {
          running.splice(running.indexOf(motion), 1);
          running.splice(running.indexOf(fade), 1);
          letGo(motion);
          letGo(fade);
          fly(star, element);
        };
      }, star.delay + Math.random() * 5000);
      timers.add(timer);
    };
    stars.forEach((star, i) => {
      const element = starRefs.current[i];
      if (element) fly(star, element);
    });
    return () => {
      timers.forEach(clearTimeout);
      running.forEach((animation) => {
        animation.onfinish = null;
        animation.cancel();
        letGo(animation);
      });
    };
  }, [particles, stars]);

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
      {particles.length > 0 && (
        <div style={{ position: 'absolute', inset: 0, pointerEvents: 'none' }}>
          {particles.map((particle, i) => (
            <div
              key={i}
              data-particle={i}
              ref={(element) => {
                particleRefs.current[i] = element;
              }}
              style={{
                position: 'absolute',
                left: particle.x,
                top: particle.y,
                width: particle.size,
                height: particle.size,
                borderRadius: particle.size,
                backgroundColor: particleColor,
                opacity: particle.opacity,
                boxShadow: particle.glow ? `0 0 ${particle.size * 2}px ${particleColor}` : `0 0 4px ${alpha(particleColor, 0.5)}`,
                willChange: 'transform, opacity',
              }}
            />
          ))}
          {stars.map((star, i) => (
            <div
              key={`s${i}`}
              ref={(element) => {
                starRefs.current[i] = element;
              }}
              style={{
                position: 'absolute',
                left: star.x,
                top: star.y,
                width: star.length,
                height: star.thickness,
                borderRadius: 1,
                opacity: 0,
                transformOrigin: '0 50%',
                backgroundImage: `linear-gradient(90deg, ${starColor}, transparent)`,
                willChange: 'transform, opacity',
              }}
            />
          ))}
        </div>
      )}
      <div style={{ position: 'relative', display: 'flex', flexDirection: 'column', width: '100%', height: '100%' }}>{children}</div>
    </div>
  );
}
