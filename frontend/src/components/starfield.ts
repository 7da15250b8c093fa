// The star field's particles, shooting stars and grid, and where the shared timeline puts them.

export interface Particle {
  x: number;
  y: number;
  size: number;
  opacity: number;
  glow: boolean;
  driftX: number;
  driftY: number;
}

export interface ShootingStar {
  angle: number;
  x: number;
  y: number;
  length: number;
  thickness: number;
  duration: number;
  delay: number;
  travel: number;
}

export const TIMELINE_MS = 8000;

const between = (random: () => number, low: number, high: number) => low + random() * (high - low);

export function makeParticles(width: number, height: number, random: () => number = Math.random): Particle[] {
  return Array.from({ length: Math.max(0, Math.floor(width / 7)) }, (_, i) => ({
    x: random() * width,
    y: random() * height,
    size: i % 20 === 0 ? between(random, 0.5, 4.5) : between(random, 0.5, 2.5),
    opacity: between(random, 0.2, 1),
    glow: random() < 0.55,
    driftX: between(random, -30, 30),
    driftY: between(random, -30, 30),
  }));
}

export function makeShootingStars(width: number, height: number, random: () => number = Math.random): ShootingStar[] {
  return Array.from({ length: 5 }, (_, i) => ({
    angle: random() * 360,
    x: random() * width,
    y: random() * height * 0.6,
    length: between(random, 40, 100),
    thickness: between(random, 1, 2.5),
    duration: between(random, 600, 1400),
    delay: 2000 * i + random() * 3000,
    travel: between(random, 80, 200),
  }));
}

export function gridLines(width: number, height: number): { vertical: number[]; horizontal: number[] } {
  const lines = (extent: number) => Array.from({ length: Math.ceil(extent / 80) + 1 }, (_, i) => i * 80);
  return { vertical: lines(width), horizontal: lines(height) };
}

// Linear interpolation through points (position, value), clamped at both ends.
export function interpolate(position: number, points: readonly [number, number][]): number {
  if (position <= points[0][0]) return points[0][1];
  for (let i = 1; i < points.length; i++) {
    const [x1, y1] = points[i];
    if (position <= x1) {
      const [x0, y0] = points[i - 1];
      return y0 + ((position - x0) / (x1 - x0)) * (y1 - y0);
    }
  }
  return points[points.length - 1][1];
}

// A particle at timeline position t (0..1).
export function particleAt(particle: Particle, t: number) {
  return {
    opacity: interpolate(t, [
      [0, particle.opacity],
      [0.5, particle.opacity * 0.2],
      [1, particle.opacity],
    ]),
    scale: interpolate(t, [
      [0, 1],
      [0.5, 0.7],
      [1, 1],
    ]),
    dx: interpolate(t, [
      [0, 0],
      [0.5, particle.driftX],
      [1, 0],
    ]),
    dy: interpolate(t, [
      [0, 0],
      [0.5, particle.driftY],
      [1, 0],
    ]),
  };
}

// A shooting star at flight progress p (0..1).
export function starAt(star: ShootingStar, p: number) {
  const radians = (star.angle * Math.PI) / 180;
  return {
    dx: star.travel * Math.cos(radians) * p,
    dy: star.travel * Math.sin(radians) * p,
    opacity: interpolate(p, [
      [0, 0],
      [0.15, 0.5],
      [0.7, 0.35],
      [1, 0],
    ]),
    scaleX: interpolate(p, [
      [0, 0.3],
      [0.5, 0.8],
      [1, 0.2],
    ]),
  };
}
