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

// A particle's keyframes over the shared timeline, eased linearly between them: at 0, 0.5 and 1
// its opacity is base, 0.2 x base, base; its scale 1, 0.7, 1; its offset nothing, its drift,
// nothing.
export function particleKeyframes(particle: Particle): Keyframe[] {
  const rest = 'translate(0px, 0px) scale(1)';
  return [
    { offset: 0, opacity: particle.opacity, transform: rest },
    { offset: 0.5, opacity: particle.opacity * 0.2, transform: `translate(${particle.driftX}px, ${particle.driftY}px) scale(0.7)` },
    { offset: 1, opacity: particle.opacity, transform: rest },
  ];
}

// A shooting star's flight as two keyframe lists eased linearly: the motion (moved by its travel
// along its angle, rotated by the angle, scaled horizontally 0.3, 0.8 halfway, 0.2) and the
// opacity (0, 0.5 at 15 %, 0.35 at 70 %, 0).
export function starKeyframes(star: ShootingStar): { motion: Keyframe[]; fade: Keyframe[] } {
  const radians = (star.angle * Math.PI) / 180;
  const at = (progress: number, scaleX: number) =>
    `translate(${star.travel * Math.cos(radians) * progress}px, ${star.travel * Math.sin(radians) * progress}px) rotate(${star.angle}deg) scaleX(${scaleX})`;
  return {
    motion: [
      { offset: 0, transform: at(0, 0.3) },
      { offset: 0.5, transform: at(0.5, 0.8) },
      { offset: 1, transform: at(1, 0.2) },
    ],
    fade: [
      { offset: 0, opacity: 0 },
      { offset: 0.15, opacity: 0.5 },
      { offset: 0.7, opacity: 0.35 },
      { offset: 1, opacity: 0 },
    ],
  };
}
