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

export interface ParticlePose {
  // The particle's centre.
  x: number;
  y: number;
  scale: number;
  opacity: number;
}

// Where the shared timeline puts a particle at `time` ms after it started, eased linearly between
// its points: at 0, 0.5 and 1 the opacity is base, 0.2 x base, base; the scale 1, 0.7, 1; the
// offset nothing, the drift, nothing.
export function particleAt(particle: Particle, time: number): ParticlePose {
  const phase = (((time % TIMELINE_MS) + TIMELINE_MS) % TIMELINE_MS) / TIMELINE_MS;
  const toward = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
  return {
    x: particle.x + particle.size / 2 + particle.driftX * toward,
    y: particle.y + particle.size / 2 + particle.driftY * toward,
    scale: 1 - 0.3 * toward,
    opacity: particle.opacity * (1 - 0.8 * toward),
  };
}

export interface StarPose {
  // Where the star's tail starts; the star lies along its angle from there.
  x: number;
  y: number;
  length: number;
  opacity: number;
}

const eased = (progress: number, points: [number, number][]) => {
  const p = Math.min(1, Math.max(0, progress));
  for (let i = 1; i < points.length; i += 1) {
    const [x0, y0] = points[i - 1];
    const [x1, y1] = points[i];
    if (p <= x1) return y0 + ((y1 - y0) * (p - x0)) / (x1 - x0);
  }
  return points[points.length - 1][1];
};

// A shooting star at `progress` (0 to 1) of its flight, eased linearly: moved by its travel along
// its angle, its length scaled by 0.3, 0.8 halfway, 0.2, its opacity 0, 0.5 at 15 %, 0.35 at 70 %,
// 0.
export function starAt(star: ShootingStar, progress: number): StarPose {
  const radians = (star.angle * Math.PI) / 180;
  const along = star.travel * Math.min(1, Math.max(0, progress));
  return {
    x: star.x + along * Math.cos(radians),
    y: star.y + star.thickness / 2 + along * Math.sin(radians),
    length: star.length * eased(progress, [[0, 0.3], [0.5, 0.8], [1, 0.2]]),
    opacity: eased(progress, [[0, 0], [0.15, 0.5], [0.7, 0.35], [1, 0]]),
  };
}
