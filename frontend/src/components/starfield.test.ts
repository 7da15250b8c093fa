import { describe, expect, it } from 'vitest';

import { createFrameLoop, FRAME_STEP_MS, TICK_MS, untilNextFrameStep, type FrameHost } from './frameLoop';
import { SpriteCache, spriteSize, type SpriteCanvas } from './glowSprites';
import { gridLines, makeParticles, makeShootingStars, particleAt, starAt, TIMELINE_MS, type ShootingStar } from './starfield';
import { createStarfieldPainter } from './starfieldPainter';

// A page clock the test moves: timers run in order of their time, and the page can be hidden.
function fakeHost() {
  let time = 1000;
  let hidden = false;
  let timers: { at: number; run: () => void; id: number }[] = [];
  let nextId = 1;
  const watchers = new Set<() => void>();
  const tasks: number[] = [];
  const host: FrameHost = {
    now: () => time,
    setTimer(run, ms) {
      const id = nextId++;
      timers.push({ at: time + ms, run, id });
      return id;
    },
    clearTimer(id) {
      timers = timers.filter((timer) => timer.id !== id);
    },
    hidden: () => hidden,
    watchVisibility(changed) {
      watchers.add(changed);
      return () => watchers.delete(changed);
    },
  };
  return {
    host,
    tasks,
    watchers,
    pending: () => timers.length,
    // Runs every timer due up to `until` (each late by `late` ms).
    advance(until: number, late = 0) {
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const first = timers[0];
        if (!first || first.at > until) break;
        timers.shift();
        time = Math.max(time, first.at + late);
        tasks.push(time);
        first.run();
      }
      time = Math.max(time, until);
    },
    setHidden(value: boolean) {
      hidden = value;
      watchers.forEach((changed) => changed());
    },
  };
}

describe('frame loop', () => {
  it('calls drawings that step together in the same task, on the shared steps of the page clock', () => {
    const clock = fakeHost();
    const loop = createFrameLoop(clock.host);
    const first: number[] = [];
    const second: number[] = [];
    loop.add((now) => (first.push(now), untilNextFrameStep(now)));
    clock.advance(1037);
    loop.add((now) => (second.push(now), untilNextFrameStep(now)));
    clock.advance(1000 + 900, 3);
    // After their first calls both step on the multiples of FRAME_STEP_MS, together, even with
    // every timer 3 ms late.
    expect(first.slice(1).map((at) => (at - 3) % FRAME_STEP_MS)).toEqual(first.slice(1).map(() => 0));
    expect(second.slice(1).every((at) => first.includes(at))).toBe(true);
    expect(first.length).toBeGreaterThanOrEqual(10);
    expect(TICK_MS * 6).toBe(FRAME_STEP_MS);
  });

  it('draws nothing while the page is hidden and everything at once when it shows again', () => {
    const clock = fakeHost();
    const loop = createFrameLoop(clock.host);
    const calls: number[] = [];
    const remove = loop.add((now) => (calls.push(now), untilNextFrameStep(now)));
    clock.advance(1200);
    const shown = calls.length;
    clock.setHidden(true);
    expect(clock.pending()).toBe(0);
    clock.advance(60_000);
    expect(calls).toHaveLength(shown);
    clock.setHidden(false);
    clock.advance(60_001);
    expect(calls[shown]).toBe(60_000);
    remove();
    expect(clock.pending()).toBe(0);
    expect(clock.watchers.size).toBe(0);
  });
});

// A 2D context that keeps what was asked of it.
function fakeCanvas(width: number, height: number) {
  const calls: { name: string; args: unknown[] }[] = [];
  const properties: Record<string, unknown> = {};
  const context = new Proxy(properties, {
    get(target, name: string) {
      if (name in target) return target[name];
      return (...args: unknown[]) => {
        calls.push({ name, args });
        if (name === 'createLinearGradient') return { addColorStop: () => undefined };
        return undefined;
      };
    },
    set(target, name: string, value) {
      target[name] = value;
      calls.push({ name: `=${name}`, args: [value] });
      return true;
    },
  }) as unknown as CanvasRenderingContext2D;
  const canvas: SpriteCanvas & { calls: typeof calls } = { width, height, calls, getContext: () => context };
  return canvas;
}

function paintingSetup(particleCount: number, stars: ShootingStar[] = []) {
  const made: ReturnType<typeof fakeCanvas>[] = [];
  const cache = new SpriteCache((w, h) => {
    const canvas = fakeCanvas(w, h);
    made.push(canvas);
    return canvas;
  });
  const target = fakeCanvas(400, 700);
  const particles = makeParticles(particleCount * 7, 700);
  const scene = { width: 400, height: 700, ratio: 1, particles, stars, particleColour: '#bdc3d5', starColour: 'rgba(189, 195, 213, 0.6)' };
  const paint = createStarfieldPainter(target.getContext('2d')!, scene, cache, () => 0);
  return { made, cache, target, paint, particles };
}

const clears = (calls: { name: string; args: unknown[] }[]) => calls.filter((call) => call.name === 'clearRect').map((call) => call.args as number[]);

describe('star field painting', () => {
  it('makes each sprite once: particles share one per quarter-pixel size and glow', () => {
    const { made, cache, paint, particles } = paintingSetup(57);
    const kinds = new Set(particles.map((particle) => `${spriteSize(particle.size)}|${particle.glow}`));
    expect(cache.size).toBe(kinds.size);
    expect(kinds.size).toBeLessThanOrEqual(2 * (4.5 / 0.25));
    for (let now = 0; now < 2000; now += FRAME_STEP_MS) paint(now);
    expect(made).toHaveLength(kinds.size);
  });

  it('draws every particle once a step, at its pose on the shared timeline, and asks for the next step', () => {
    const { target, paint, particles } = paintingSetup(57);
    expect(paint(5)).toBe(FRAME_STEP_MS - 5);
    expect(clears(target.calls)).toEqual([[0, 0, 400, 700]]);
    expect(target.calls.filter((call) => call.name === 'drawImage')).toHaveLength(57);
    target.calls.length = 0;
    paint(5 + TIMELINE_MS / 2);
    const alphas = target.calls.filter((call) => call.name === '=globalAlpha').map((call) => call.args[0]);
    expect(alphas).toEqual(particles.map((particle) => expect.closeTo(particle.opacity * 0.2)));
  });

  it('draws a shooting star only while it flies, then waits its delay again', () => {
    const star: ShootingStar = { angle: 0, x: 100, y: 100, length: 100, thickness: 2, duration: 1000, delay: 300, travel: 150 };
    const { target, paint } = paintingSetup(0, [star]);
    const starsDrawn = (now: number) => {
      target.calls.length = 0;
      paint(now);
      return target.calls.filter((call) => call.name === 'drawImage').length;
    };
    // With no extra wait the star flies from 300 ms to 1300 ms, and again 300 ms after the step
    // that found its flight over (1350 ms).
    expect([starsDrawn(0), starsDrawn(270), starsDrawn(360), starsDrawn(1260), starsDrawn(1350), starsDrawn(1620), starsDrawn(1680)]).toEqual([0, 0, 1, 1, 0, 0, 1]);
  });
});

describe('star field motion', () => {
  it('moves a particle through base, 0.2 x base and back over the 8 s timeline', () => {
    const particle = { x: 10, y: 20, size: 2, opacity: 0.5, glow: true, driftX: 30, driftY: -20 };
    expect(particleAt(particle, 0)).toEqual({ x: 11, y: 21, scale: 1, opacity: 0.5 });
    expect(particleAt(particle, 4000)).toEqual({ x: 41, y: 1, scale: 0.7, opacity: expect.closeTo(0.1) });
    expect(particleAt(particle, 2000)).toEqual({ x: 26, y: 11, scale: 0.85, opacity: 0.3 });
    expect(particleAt(particle, 8000)).toEqual(particleAt(particle, 0));
  });

  it('steps the particles so that the fastest drift moves under a pixel per step', () => {
    const fastest = { x: 0, y: 0, size: 1, opacity: 1, glow: false, driftX: 30, driftY: 30 };
    const moved = Math.hypot(...(['x', 'y'] as const).map((axis) => particleAt(fastest, FRAME_STEP_MS)[axis] - particleAt(fastest, 0)[axis]));
    expect(moved).toBeLessThan(1);
  });

  it('flies a shooting star along its angle, growing and fading', () => {
    const star: ShootingStar = { angle: 90, x: 10, y: 20, length: 50, thickness: 2, duration: 1000, delay: 0, travel: 100 };
    expect(starAt(star, 0)).toEqual({ x: 10, y: 21, length: 15, opacity: 0 });
    const half = starAt(star, 0.5);
    expect([half.x, half.y, half.length]).toEqual([expect.closeTo(10), 71, 40]);
    expect(starAt(star, 0.15).opacity).toBeCloseTo(0.5);
    expect(starAt(star, 0.7).opacity).toBeCloseTo(0.35);
    expect(starAt(star, 1)).toMatchObject({ y: 121, length: expect.closeTo(10), opacity: 0 });
  });
});

describe('star field', () => {
  it('has floor(width / 7) particles; every twentieth may be up to 4.5 px, the others up to 2.5 px', () => {
    const largest = makeParticles(400, 700, () => 0.999999);
    expect(largest).toHaveLength(57);
    const sizes = largest.map((particle) => Math.round(particle.size * 10) / 10);
    expect([sizes[0], sizes[20], sizes[40]]).toEqual([4.5, 4.5, 4.5]);
    expect(sizes.filter((size) => size > 2.5)).toHaveLength(3);
    expect(makeParticles(6, 700)).toHaveLength(0);
    expect(makeShootingStars(400, 700)).toHaveLength(5);
  });

  it('draws grid lines every 80 px', () => {
    expect(gridLines(400, 160)).toEqual({ vertical: [0, 80, 160, 240, 320, 400], horizontal: [0, 80, 160] });
  });
});
